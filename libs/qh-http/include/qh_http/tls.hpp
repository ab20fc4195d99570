// Server-certificate verification: the interface a TLS verifier implements and the
// standard (Web PKI) verifier over the system's trusted roots plus extra roots.
//
//   auto inner = qh_http::make_web_pki_verifier({"/etc/extra-root.pem"});
//   if (!inner) fail(inner.error());                 // unreadable root file
//   ClientConfig cfg{.verifier = *inner, ...};       // or a verifier wrapping it
//
// The client calls verify_server_cert during every TLS handshake of a new
// connection, on whichever thread drives it; a verifier is immutable and shared.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qh_http {

using DerBytes = std::span<const unsigned char>;

struct ServerCertificate {
  DerBytes end_entity;                  // DER of the server's own certificate, as received
  std::vector<DerBytes> intermediates;  // DER of the other certificates the server sent
  std::string_view server_name;         // the host of the URL (no brackets for IPv6)
  bool server_name_is_ip = false;
};

struct CertError {
  enum class Kind : std::uint8_t {
    Rejected,                        // the standard verifier's refusal (chain, time, name)
    BadEncoding,                     // the certificate does not parse
    ApplicationVerificationFailure,  // refused by the application's own check (a pin)
  };
  Kind kind = Kind::Rejected;
  std::string message;
};

class CertVerifier {
 public:
  virtual ~CertVerifier() = default;
  [[nodiscard]] virtual std::expected<void, CertError> verify_server_cert(const ServerCertificate& cert) const = 0;
};

// The standard verifier: chain to a root of the system store (ca-certificates) or of
// the extra PEM files, validity now, server name against the subject alternative
// names (never the subject CN), TLS server purpose. The error is a text naming the
// unreadable file. The system's roots are looked up in its hashed certificate folder
// (/etc/ssl/certs, or SSL_CERT_DIR), each issuer's file read when a chain first
// needs it, so making a verifier parses no roots; `system_root_folder` names
// another such folder (files named <subject hash>.0, .1, ...). Without extra files
// or another folder every call returns the same verifier. A set-up is therefore
// cheap to build again and again.
[[nodiscard]] std::expected<std::shared_ptr<const CertVerifier>, std::string> make_web_pki_verifier(
    const std::vector<std::filesystem::path>& extra_root_files, bool use_system_store = true,
    const std::filesystem::path& system_root_folder = {});

}  // namespace qh_http
