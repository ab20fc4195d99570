// PinnedVerifier: the standard verifier, then the pins for the API host.
#include "qh_base/hex.hpp"
#include "qh_net/secure.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "qh_log/log.hpp"
#include "qh_security/url_policy.hpp"

namespace qh_net::secure {
namespace {

// Adds certificate pinning for the API host on top of the standard TLS check. PinnedVerifier asks
// the inner verifier first, then hashes the server's certificate and its public key with SHA-256
// and compares the hex texts with the pins. One match is enough. Connections to other hosts, or to
// an IP address, rest on the standard check alone.
std::string sha256_hex(const unsigned char* data, std::size_t size) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data, size, md, &len, EVP_sha256(), nullptr);
  return qh_base::to_hex(std::span<const unsigned char>(md, len));
}

}  // namespace

std::string cert_digest(qh_http::DerBytes der) { return sha256_hex(der.data(), der.size()); }

std::optional<std::string> spki_digest(qh_http::DerBytes der) {
  // d2i_X509 moves the pointer it is given, so it gets this local one.
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) return std::nullopt;
  unsigned char* spki = nullptr;
  // With spki null, OpenSSL allocates the output buffer, which OPENSSL_free releases below. The
  // key object still belongs to cert, so it is encoded before X509_free.
  const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &spki);
  X509_free(cert);
  if (len <= 0) return std::nullopt;
  std::string out = sha256_hex(spki, static_cast<std::size_t>(len));
  OPENSSL_free(spki);
  return out;
}

PinnedVerifier::PinnedVerifier(std::shared_ptr<const qh_http::CertVerifier> inner_verifier, Pins pins,
                               std::string api_host)
    : inner(std::move(inner_verifier)), m_pins(std::move(pins)), m_api_host(std::move(api_host)) {}

std::expected<void, qh_http::CertError> PinnedVerifier::verify_server_cert(const qh_http::ServerCertificate& cert) const {
  // A pin never rescues a certificate the standard check refused.
  if (auto standard = inner->verify_server_cert(cert); !standard) return standard;
  if (cert.server_name_is_ip) return {};
  if (!qh_security::is_api_host(cert.server_name, m_api_host)) return {};

  const std::string cert_hex = cert_digest(cert.end_entity);
  auto spki_hex = spki_digest(cert.end_entity);
  // An unreadable key fails here even if the whole-certificate pin would match.
  if (!spki_hex)
    return std::unexpected(qh_http::CertError{qh_http::CertError::Kind::BadEncoding, "bad certificate encoding"});
  // The certificate pin fits one exact certificate; a key pin also fits a renewed one that keeps
  // its key. The comparison is exact, so pins must be spelled as to_hex writes them.
  bool match = cert_hex == m_pins.cert_pin;
  for (const auto& pin : m_pins.spki_pins) match = match || *spki_hex == pin;
  if (match) {
    qh_log::debug("[Security] TLS pin OK for {} (cert {}, spki {})", cert.server_name, cert_hex, *spki_hex);
    return {};
  }
  qh_log::error("[Security] TLS pin mismatch for {}: cert {} spki {}", cert.server_name, cert_hex, *spki_hex);
  // map_request_error recognises a pin mismatch by this kind.
  return std::unexpected(qh_http::CertError{qh_http::CertError::Kind::ApplicationVerificationFailure,
                                            "TLS certificate pin mismatch"});
}

}  // namespace qh_net::secure
