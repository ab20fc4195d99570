/*
 * Checks Ed448 signatures with OpenSSL, under a given key or the one kept for the process. Key
 * text is decoded, its curve point tested and the result wrapped in a PublicKey; a failure at any
 * step gives an unusable key, whose checks return false. The process-wide key sits in one KeySlot:
 * configure_public_key may replace its text until load_public_key first runs, so configuration has
 * to happen before the first check. verify_launcher_version combines this with the canonical JSON
 * text.
 */
#include "qh_security/signature.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "qh_security/base64.hpp"
#include "qh_security/canon.hpp"

#ifndef QH_ED448_PUBLIC_KEY
#define QH_ED448_PUBLIC_KEY ""
#endif

namespace qh_security {
namespace {

// 448 bits of y take 56 bytes; one more byte holds the sign bit of x. A signature is two parts of
// this length, hence 114.
constexpr std::size_t kPointBytes = 57;
constexpr std::size_t kSignatureBytes = 114;

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// RFC 8032, 5.2.3: does the encoding name a point of Ed448 other than the neutral one?
bool decodes_to_usable_point(std::span<const std::uint8_t> enc) {
  std::array<std::uint8_t, kPointBytes> y_le{};
  // Copies without a bounds check, so the caller must pass exactly 57 bytes; from_raw tests that
  // first.
  std::copy(enc.begin(), enc.end(), y_le.begin());
  const bool x_odd = (y_le[kPointBytes - 1] & 0x80) != 0;
  // The sign bit has to go before the bytes are read as y, or y would come out far above p.
  y_le[kPointBytes - 1] &= 0x7F;

  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) return false;
  BN_CTX_start(ctx.get());
  BIGNUM* p = BN_CTX_get(ctx.get());
  BIGNUM* y = BN_CTX_get(ctx.get());
  BIGNUM* yy = BN_CTX_get(ctx.get());
  BIGNUM* u = BN_CTX_get(ctx.get());
  BIGNUM* v = BN_CTX_get(ctx.get());
  BIGNUM* w = BN_CTX_get(ctx.get());
  BIGNUM* d = BN_CTX_get(ctx.get());
  BIGNUM* x = BN_CTX_get(ctx.get());
  // Once BN_CTX_get fails, later calls on the context fail too, so testing the last number covers
  // the earlier ones. Each step below starts with ok, so a failure skips the rest and still
  // reaches BN_CTX_end.
  bool ok = x != nullptr;
  // p = 2^448 - 2^224 - 1, d = -39081
  BIGNUM* t = BN_CTX_get(ctx.get());
  ok = ok && t != nullptr && BN_set_bit(p, 448) && BN_set_bit(t, 224) && BN_sub(p, p, t) && BN_sub_word(p, 1);
  // The negative d is held as p - 39081, its equivalent modulo p.
  ok = ok && BN_set_word(d, 39081) && BN_sub(d, p, d);
  ok = ok && BN_lebin2bn(y_le.data(), static_cast<int>(y_le.size()), y) != nullptr;
  // Refuses y values not reduced modulo p, which would give one point a second encoding.
  if (ok && BN_cmp(y, p) >= 0) ok = false;
  // With y = 1 and the sign bit set, this test is passed over, but x is then zero and the odd-form
  // test below refuses it.
  if (ok && BN_is_one(y) && !x_odd) ok = false;  // the neutral point (0, 1)
  // x^2 = (y^2 - 1) / (d y^2 - 1)
  ok = ok && BN_mod_sqr(yy, y, p, ctx.get()) && BN_mod_sub(u, yy, BN_value_one(), p, ctx.get()) &&
       BN_mod_mul(v, d, yy, p, ctx.get()) && BN_mod_sub(v, v, BN_value_one(), p, ctx.get()) &&
       BN_mod_inverse(v, v, p, ctx.get()) != nullptr && BN_mod_mul(w, u, v, p, ctx.get());
  if (ok) {
    if (BN_is_zero(w)) {
      ok = !x_odd;  // x = 0 has no odd form
    } else {
      // No square root means that no curve point has this y. Only the root's existence matters, so
      // its sign is not compared.
      ok = BN_mod_sqrt(x, w, p, ctx.get()) != nullptr;
    }
  }
  BN_CTX_end(ctx.get());
  ERR_clear_error();  // a refused point leaves nothing behind for the thread's next OpenSSL call
  return ok;
}

// The mutex guards text and orders configuring against loading; once limits loading to a single
// run, and loaded tells configure_public_key that it comes too late.
struct KeySlot {
  std::mutex mutex;
  std::string text{QH_ED448_PUBLIC_KEY};
  std::once_flag once;
  std::atomic<bool> loaded{false};
  const PublicKey* key = nullptr;
};

KeySlot& key_slot() {
  static KeySlot* slot = new KeySlot;  // lives for the whole process, also during exit
  return *slot;
}

}  // namespace

std::string to_string(const SignatureError& error) {
  using K = SignatureError::Kind;
  switch (error.kind) {
    case K::ManifestUnsigned: return "Манифест не подписан";
    case K::SectionUnsigned: return "Раздел манифеста '" + error.section + "' не подписан";
    case K::SectionInvalid: return "Недействительная подпись раздела манифеста '" + error.section + "'";
    case K::StartCommandUnsigned: return "Команда запуска не подписана";
    case K::StartCommandInvalid: return "Недействительная подпись команды запуска";
    case K::LauncherVersionInvalid: return "Недействительная подпись ответа launcher-version";
    case K::AssetIndexInvalid: return "Индекс ассетов не подписан или подпись недействительна";
    case K::AddonListInvalid: return "Список аддонов не подписан или подпись недействительна";
  }
  return {};
}

PublicKey PublicKey::from_text(std::string_view base64_text) {
  const std::vector<std::uint8_t> bytes = decode_signature_base64(base64_text);
  // Must precede last(), which requires at least that many bytes. A 92-letter key text decodes to
  // 69 bytes, of which the first 12 are skipped.
  if (bytes.size() < kPointBytes) return {};
  return from_raw(std::span(bytes).last(kPointBytes));
}

PublicKey PublicKey::from_raw(std::span<const std::uint8_t> encoded_point) {
  if (encoded_point.size() != kPointBytes || !decodes_to_usable_point(encoded_point)) return {};
  EVP_PKEY* raw = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED448, nullptr, encoded_point.data(), encoded_point.size());
  if (raw == nullptr) return {};
  PublicKey key;
  // Handing over EVP_PKEY_free here lets copies of a PublicKey share one OpenSSL key, freed with
  // the last copy.
  key.m_key.reset(raw, EVP_PKEY_free);
  return key;
}

bool PublicKey::verify(std::string_view message, std::string_view signature_base64) const {
  if (!m_key) return false;
  const std::vector<std::uint8_t> sig = decode_signature_base64(signature_base64);
  // 114 bytes correspond to 152 base64 letters; characters the decoder skips do not count.
  if (sig.size() != kSignatureBytes) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return false;
  // Pure Ed448 with an empty context is what a plain EdDSA verification does.
  const bool ok = EVP_DigestVerifyInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, m_key.get(), nullptr) == 1 &&
                  EVP_DigestVerify(ctx, sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  ERR_clear_error();
  return ok;
}

std::string_view built_in_public_key() { return QH_ED448_PUBLIC_KEY; }

KeyConfigured configure_public_key(std::string base64_text) {
  KeySlot& slot = key_slot();
  std::lock_guard lock(slot.mutex);
  // Tested under the mutex that loading also holds, so a new text is either in place before the
  // load reads it or refused.
  if (slot.loaded.load()) return KeyConfigured::AlreadyLoaded;
  slot.text = std::move(base64_text);
  return KeyConfigured::Yes;
}

const PublicKey& load_public_key() {
  KeySlot& slot = key_slot();
  // Threads arriving during the first load wait for it, so the read of slot.key below needs no
  // lock. The key is never deleted, which keeps the returned reference valid.
  std::call_once(slot.once, [&slot] {
    std::lock_guard lock(slot.mutex);
    slot.key = new PublicKey(PublicKey::from_text(slot.text));
    slot.loaded.store(true);
  });
  return *slot.key;
}

bool verify_signature(std::string_view message, std::string_view signature_base64) {
  return load_public_key().verify(message, signature_base64);
}

bool verify_signature(const PublicKey& key, std::string_view message, std::string_view signature_base64) {
  return key.verify(message, signature_base64);
}

std::expected<bool, SignatureError> verify_launcher_version(const nlohmann::ordered_json& answer) {
  return verify_launcher_version(load_public_key(), answer);
}

std::expected<bool, SignatureError> verify_launcher_version(const PublicKey& key,
                                                            const nlohmann::ordered_json& answer) {
  const std::optional<std::string> signature = canon::signature_field(answer);
  // An unsigned answer is a value and not an error, so callers must look at the bool as well as at
  // whether the result holds one.
  if (!signature) return false;
  if (key.verify(canon::canonical_json_without_signature(answer), *signature)) return true;
  return std::unexpected(SignatureError{SignatureError::Kind::LauncherVersionInvalid, {}});
}

}  // namespace qh_security
