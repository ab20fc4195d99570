#include "qh_hash/hasher.hpp"

#include <openssl/evp.h>

#include <stdexcept>
#include <utility>
#include "qh_base/hex.hpp"

namespace qh_hash::digest {

namespace {

// Fetched once: the built-in EVP_sha1()/EVP_sha256() objects make every
// initialisation look the implementation up again, which costs about as much as
// hashing a small file. The fetched ones live as long as the process.
const EVP_MD* fetch_once(const char* name, const EVP_MD* fallback) {
  const EVP_MD* fetched = EVP_MD_fetch(nullptr, name, nullptr);
  return fetched != nullptr ? fetched : fallback;
}

const EVP_MD* md_of(HashAlgorithm algorithm) {
  static const EVP_MD* const sha1 = fetch_once("SHA1", EVP_sha1());
  static const EVP_MD* const sha256 = fetch_once("SHA256", EVP_sha256());
  return algorithm == HashAlgorithm::Sha256 ? sha256 : sha1;
}

}  // namespace

void Hasher::Free::operator()(evp_md_ctx_st* ctx) const noexcept { EVP_MD_CTX_free(ctx); }

Hasher::Hasher(HashAlgorithm algorithm) : m_algorithm(algorithm), m_ctx(EVP_MD_CTX_new()) {
  if (!m_ctx || EVP_DigestInit_ex(m_ctx.get(), md_of(m_algorithm), nullptr) != 1)
    throw std::runtime_error("digest initialisation failed");
}

Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(m_ctx.get(), bytes.data(), bytes.size());
}

std::string Hasher::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(m_ctx.get(), digest, &length) != 1) throw std::runtime_error("digest finalisation failed");
  reset();
  return qh_base::to_hex(std::span<const unsigned char>(digest, length));
}

void Hasher::reset() {
  if (EVP_DigestInit_ex(m_ctx.get(), md_of(m_algorithm), nullptr) != 1)
    throw std::runtime_error("digest initialisation failed");
}

}  // namespace qh_hash::digest
