/*
 * Keeps secret bytes from lingering in freed memory: the destructor and both assignments go
 * through wipe() before the old buffer is given up.
 */
#include <qh_auth/secret_bytes.hpp>

#include <utility>

#include <openssl/crypto.h>

namespace qh_auth {

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : m_bytes(std::move(other.m_bytes)) {
  other.m_bytes.clear();
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  // Without this test, self-assignment would wipe the source before copying it.
  if (this != &other) {
    wipe();
    m_bytes = other.m_bytes;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    m_bytes = std::move(other.m_bytes);
    other.m_bytes.clear();
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe(); }

void SecretBytes::wipe() noexcept {
  // Unlike a plain fill, OPENSSL_cleanse is not optimised away before a free.
  if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
  m_bytes.clear();
}

}  // namespace qh_auth
