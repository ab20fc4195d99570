// The error of one HTTP exchange, with the failures that set up a connection
// (name resolution, TCP connect, TLS handshake) told apart from the others.
//
//   if (!resp) {
//     if (resp.error().is_connect()) switch_to_mirror();
//     log(resp.error().message);
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qh_http/tls.hpp"

namespace qh_http {

enum class HttpErrorKind : std::uint8_t {
  Resolve,          // the host name did not resolve
  Connect,          // TCP connect refused, unreachable or timed out
  Tls,              // the TLS handshake failed (cert holds a verifier's refusal)
  Send,             // the request could not be sent on an established connection
  Receive,          // the connection failed or broke off while receiving
  HeadTimeout,      // no response head within the head time-out
  BodyTimeout,      // no body data within the chunk time-out
  TooManyRedirects,
  RedirectRefused,  // a redirect target refused by the URL policy or body rules
  Other,
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Other;
  std::string message;            // the client's own text ("Failed to connect to ...")
  std::optional<CertError> cert;  // set when a certificate verifier refused the server

  // Setting up the connection failed: resolve, connect or TLS handshake.
  [[nodiscard]] bool is_connect() const {
    return kind == HttpErrorKind::Resolve || kind == HttpErrorKind::Connect || kind == HttpErrorKind::Tls;
  }
};

}  // namespace qh_http
