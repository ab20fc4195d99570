// DownloadError texts and the mapping of HTTP-client failures.
#include "qh_net/download_error.hpp"

#include <fmt/format.h>

#include "qh_base/overloaded.hpp"
#include "qh_security/url.hpp"

namespace qh_net::download {

// Turns download failures into display text and sorts HTTP-client failures into DownloadError
// kinds. map_request_error builds the TlsPinMismatch or Network value, and to_string picks the
// text by the kind held in the variant. Every kind needs a lambda there, since std::visit does not
// compile with one unhandled.
std::string to_string(const DownloadError& error) {
  return std::visit(
      qh_base::Overloaded{
          [](const DownloadError::Policy& e) { return qh_security::to_string(e.error); },
          [](const DownloadError::HttpStatus& e) { return fmt::format("Failed to download {}, status: {}", e.url, e.status); },
          [](const DownloadError::SizeMismatch& e) {
            return fmt::format("Downloaded file size mismatch: expected {}, got {}", e.expected, e.got);
          },
          [](const DownloadError::TlsPinMismatch& e) { return fmt::format("TLS certificate pin mismatch for {}", e.host); },
          [](const DownloadError::Network& e) { return e.message; },
          [](const DownloadError::Fs& e) { return e.error.to_string(); },
          [](const DownloadError::AttemptsExhausted& e) {
            return fmt::format("Failed to download {} after {} attempts", e.url, e.attempts);
          },
          [](const DownloadError::Cancelled&) { return std::string("Cancelled"); },
      },
      error.kind);
}

DownloadError map_request_error(const qh_http::HttpError& error, std::string_view url) {
  // Tested before is_connect, so a pin refusal keeps its own kind even if it also counts as a
  // connect failure. PinnedVerifier sets this certificate kind on a mismatch; other certificate
  // errors end as Network.
  if (error.cert && error.cert->kind == qh_http::CertError::Kind::ApplicationVerificationFailure) {
    auto parsed = qh_security::Url::parse(url);
    // A url that does not parse still reports the mismatch, with an empty host.
    return {DownloadError::TlsPinMismatch{parsed ? parsed->hostname() : std::string()}};
  }
  if (error.is_connect()) return {DownloadError::Network{true, "connect error: " + error.message}};
  return {DownloadError::Network{false, error.message}};
}

}  // namespace qh_net::download
