// The error of one file download, with its display texts, and the translation of
// HTTP-client failures into it (a certificate-pin refusal and a failure to set up
// the connection are told apart).
//
//   qh_net::download::to_string(DownloadError{DownloadError::HttpStatus{url, 404}});
//   // "Failed to download https://host/a.jar, status: 404"
//   auto e = qh_net::download::map_request_error(http_error, url);
//   // TlsPinMismatch{host} for a pin refusal, Network{connect, "connect error: ..."} else
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "qh_http/error.hpp"
#include "qh_paths/fs_error.hpp"
#include "qh_security/url_policy.hpp"

namespace qh_net::download {

struct DownloadError {
  // The URL policy refused the URL.
  struct Policy {
    qh_security::UrlPolicyError error;
  };
  // An answer other than 200 or an accepted 206.
  struct HttpStatus {
    std::string url;
    std::uint16_t status = 0;
  };
  // The file's length differs from its size: the body ended short of the announced
  // size, or went (or was announced to go) beyond it or beyond the caller's size.
  struct SizeMismatch {
    std::uint64_t expected = 0;
    std::uint64_t got = 0;
  };
  // The pinned verifier refused the server's certificate.
  struct TlsPinMismatch {
    std::string host;
  };
  // Any other transfer failure; connect is set when setting up the connection failed.
  struct Network {
    bool connect = false;
    std::string message;
  };
  struct Fs {
    qh_paths::node::FsError error;
  };
  struct AttemptsExhausted {
    std::string url;
    std::uint32_t attempts = 0;
  };
  struct Cancelled {};

  std::variant<Policy, HttpStatus, SizeMismatch, TlsPinMismatch, Network, Fs, AttemptsExhausted, Cancelled> kind;

  [[nodiscard]] bool is_cancelled() const { return std::holds_alternative<Cancelled>(kind); }
  // A body longer than its size (the caller's, or the one the host announced): the
  // host's own doing, not the network's, so asking it again only gets the same.
  [[nodiscard]] bool is_overrun() const {
    const auto* size = std::get_if<SizeMismatch>(&kind);
    return size != nullptr && size->got > size->expected;
  }
};

// "Failed to download {url}, status: {status}", "Downloaded file size mismatch:
// expected {e}, got {g}", "TLS certificate pin mismatch for {host}", the network
// message alone, the policy or file-system error's own text, "Failed to download
// {url} after {n} attempts", "Cancelled".
[[nodiscard]] std::string to_string(const DownloadError& error);

// A failure of the HTTP client for a request of `url`: TlsPinMismatch with the
// URL's host when the pinned verifier refused the certificate; Network with
// connect set and "connect error: " before the client's text when setting up the
// connection failed; else Network with the client's text.
[[nodiscard]] DownloadError map_request_error(const qh_http::HttpError& error, std::string_view url);

}  // namespace qh_net::download
