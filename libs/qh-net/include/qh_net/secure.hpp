// Certificate pinning of the launcher API host, and (qh_net/verified_download.hpp)
// the verified download `download_verified`.
//
//   auto standard = qh_http::make_web_pki_verifier(cfg.extra_root_files);
//   auto pinned = std::make_shared<qh_net::secure::PinnedVerifier>(*standard, cfg.pins, cfg.trust.api_host);
//   // every HTTPS connection: the standard check first; then, for the API host
//   // only, the certificate or its public key must match one of the pins.
//
// A pin mismatch logs "[Security] TLS pin mismatch for <host>: cert <hex> spki <hex>"
// at ERROR and refuses the handshake with CertError::Kind::ApplicationVerificationFailure;
// a match logs "[Security] TLS pin OK for <host> (cert <hex>, spki <hex>)" at DEBUG.
#pragma once

#include <memory>
#include <string>

#include "qh_http/tls.hpp"
#include "qh_net/config.hpp"
#include "qh_net/verified_download.hpp"

namespace qh_net::secure {

class PinnedVerifier final : public qh_http::CertVerifier {
 public:
  PinnedVerifier(std::shared_ptr<const qh_http::CertVerifier> inner, Pins pins, std::string api_host);

  [[nodiscard]] std::expected<void, qh_http::CertError> verify_server_cert(
      const qh_http::ServerCertificate& cert) const override;

  // The standard verifier that decides first.
  std::shared_ptr<const qh_http::CertVerifier> inner;

 private:
  Pins m_pins;
  std::string m_api_host;
};

// SHA-256 of the certificate DER, lowercase hex.
[[nodiscard]] std::string cert_digest(qh_http::DerBytes der);
// SHA-256 of the certificate's SubjectPublicKeyInfo DER, lowercase hex; nothing when
// the certificate does not parse.
[[nodiscard]] std::optional<std::string> spki_digest(qh_http::DerBytes der);

}  // namespace qh_net::secure
