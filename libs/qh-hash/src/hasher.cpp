#include "qh_hash/hasher.hpp"

#include <openssl/evp.h>

#include <stdexcept>
#include <utility>
#include "qh_base/hex.hpp"

namespace qh_hash::digest {

namespace {

const EVP_MD* md_of(HashAlgorithm algorithm) {
  return algorithm == HashAlgorithm::Sha256 ? EVP_sha256() : EVP_sha1();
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
