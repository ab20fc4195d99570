// Requests, header lists and the standard reason phrases.
//
//   qh_http::Request req{.method = qh_http::Method::Post, .url = "https://host/api/x",
//                        .headers = {{"Content-Type", "application/json"}}, .body = "{}"};
//   qh_http::find_header(req.headers, "content-type");  // "application/json"
//   qh_http::reason_phrase(404);                        // "Not Found"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qh_http {

enum class Method : std::uint8_t { Get, Head, Post, Put, Delete };

// How a redirect target is checked when the client follows redirects.
enum class RedirectCheck : std::uint8_t {
  // The client's rule: the URL policy with the client's trusted domains.
  ClientPolicy,
  // Any host, but https only (pictures from other sites).
  HttpsOnly,
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  Method method = Method::Get;
  std::string url;
  // Sent in order; the client adds User-Agent and its connection headers.
  Headers headers = {};
  std::string body = {};
  // Headers that carry secrets (tokens, keys): sent after `headers`, and dropped
  // with Authorization, Cookie and Proxy-Authorization when a redirect leads to
  // another origin (scheme, host or port).
  Headers secret_headers = {};
  // The check of every redirect hop of this request.
  RedirectCheck redirect_check = RedirectCheck::ClientPolicy;
  // Body bytes gathered before a consumer waiting for a chunk is woken: a consumer
  // that handles a body in large pieces (a file being written) is woken once per
  // piece instead of once per read from the network. The end of the body, an error,
  // and bytes that have waited a few milliseconds wake it earlier. 0: every read.
  std::size_t gather_bytes = 0;
};

// The value of the first header of that name (ASCII case ignored).
[[nodiscard]] std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// The standard reason phrase of a status ("Not Found"), or "" for a status without one.
[[nodiscard]] std::string_view reason_phrase(std::uint16_t status);

[[nodiscard]] std::string_view method_name(Method method);

}  // namespace qh_http
