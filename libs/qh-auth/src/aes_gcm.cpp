/*
 * Encrypts and decrypts byte strings with AES-256-GCM through OpenSSL's EVP interface, and
 * supplies random bytes. gcm_seal returns the ciphertext with its tag appended, the layout
 * gcm_open expects back together with the same key, nonce and additional data. No state is kept
 * between calls: each one makes its own cipher context, which is freed on every return path. The
 * nonce comes from the caller and is not part of the output.
 */
#include "aes_gcm.hpp"

#include <algorithm>
#include <climits>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace qh_auth::detail {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// EVP takes int lengths; larger inputs go in slices.
constexpr std::size_t k_slice = 1U << 30;

}  // namespace

// A nonce must not be used twice with one key, since GCM then loses both secrecy and authenticity.
// Empty plaintext is allowed and gives just the tag.
std::expected<std::vector<std::uint8_t>, GcmFailure> gcm_seal(std::span<const std::uint8_t> key,
                                                             std::span<const std::uint8_t> nonce,
                                                             std::span<const std::uint8_t> plaintext,
                                                             std::span<const std::uint8_t> aad) {
  if (key.size() != k_gcm_key_size || nonce.size() != k_gcm_nonce_size) return std::unexpected(GcmFailure::Failed);
  // GCM's limit on one message: 2^36 - 32 bytes.
  if (plaintext.size() > (std::uint64_t{1} << 36) - 32) return std::unexpected(GcmFailure::Failed);
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(GcmFailure::Failed);
  if (EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key.data(), nonce.data(), nullptr) != 1) {
    return std::unexpected(GcmFailure::Failed);
  }
  int len = 0;
  // A null output pointer makes EVP authenticate these bytes without encrypting them; they have to
  // go in before any plaintext.
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return std::unexpected(GcmFailure::Failed);
  }
  std::vector<std::uint8_t> out(plaintext.size() + k_gcm_tag_size);
  std::size_t done = 0;
  while (done < plaintext.size()) {
    // 2.5 GiB, for example, goes in as 1, 1 and 0.5 GiB. GCM holds no partial block back, so len
    // equals n and done ends at the plaintext size.
    const std::size_t n = std::min(k_slice, plaintext.size() - done);
    if (EVP_EncryptUpdate(ctx.get(), out.data() + done, &len, plaintext.data() + done, static_cast<int>(n)) != 1) {
      return std::unexpected(GcmFailure::Failed);
    }
    done += static_cast<std::size_t>(len);
  }
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + done, &len) != 1) return std::unexpected(GcmFailure::Failed);
  // The tag exists only after the final call, which adds no bytes in GCM, so the tag lands
  // directly behind the ciphertext.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(k_gcm_tag_size),
                          out.data() + plaintext.size()) != 1) {
    return std::unexpected(GcmFailure::Failed);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, GcmFailure> gcm_open(std::span<const std::uint8_t> key,
                                                             std::span<const std::uint8_t> nonce,
                                                             std::span<const std::uint8_t> sealed,
                                                             std::span<const std::uint8_t> aad) {
  if (key.size() != k_gcm_key_size || nonce.size() != k_gcm_nonce_size || sealed.size() < k_gcm_tag_size) {
    return std::unexpected(GcmFailure::Failed);
  }
  // With a 16-byte tag, 48 sealed bytes split into 32 of ciphertext and the tag at offset 32.
  const std::size_t ct_size = sealed.size() - k_gcm_tag_size;
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(GcmFailure::Failed);
  if (EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key.data(), nonce.data(), nullptr) != 1) {
    return std::unexpected(GcmFailure::Failed);
  }
  int len = 0;
  if (!aad.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
    return std::unexpected(GcmFailure::Failed);
  }
  std::vector<std::uint8_t> out(ct_size);
  std::size_t done = 0;
  while (done < ct_size) {
    const std::size_t n = std::min(k_slice, ct_size - done);
    if (EVP_DecryptUpdate(ctx.get(), out.data() + done, &len, sealed.data() + done, static_cast<int>(n)) != 1) {
      return std::unexpected(GcmFailure::Failed);
    }
    done += static_cast<std::size_t>(len);
  }
  // OpenSSL compares the expected tag with CRYPTO_memcmp (constant time).
  std::uint8_t tag[k_gcm_tag_size];
  std::copy_n(sealed.data() + ct_size, k_gcm_tag_size, tag);
  // The expected tag must be set before the final call, which does the comparison.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(k_gcm_tag_size), tag) != 1) {
    return std::unexpected(GcmFailure::Failed);
  }
  // TagMismatch covers a wrong key, nonce or additional data as well as altered bytes; the other
  // errors give Failed.
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + done, &len) != 1) {
    // The loop has already written unauthenticated plaintext here, so it is wiped before the
    // buffer is released.
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(GcmFailure::TagMismatch);
  }
  return out;
}

bool fill_random(std::span<std::uint8_t> out) noexcept {
  if (out.empty()) return true;
  // RAND_bytes takes an int length; a larger request is refused rather than truncated.
  if (out.size() > static_cast<std::size_t>(INT_MAX)) return false;
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

}  // namespace qh_auth::detail
