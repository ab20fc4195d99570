// The launcher API client: a path such as "/meta/manifest" becomes an HTTPS GET
// to the API host, bounded by a head time-out, refused unless its status is a
// success, and its body collected; every failure is one ApiError.
//
//   auto body = co_await qh_net::api::get_bytes(5s, ctx, "/meta/client");
//   if (!body) log(qh_net::api::to_string(body.error()));
//   // "API request failed: 404 Not Found" / "Request timeout: Request timeout after 5000ms"
//   // "Network error: fetch failed" / "Network error: terminated"
//
// The POST requests are built by their callers from the same stages:
//   send_with_timeout → error_for_status → read_body.
//
// The head time-out bounds only the wait for the answer's head, and each body chunk
// has its own wait; `within` puts a whole request under one deadline:
//   auto news = co_await qh_net::api::within(20s, qh_net::api::get_json<News>(5s, ctx, "/api/news", read));
//   // "Request timeout: Request timeout after 20000ms" when the body is still coming
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "qh_http/client.hpp"
#include "qh_net/config.hpp"
#include "qh_json/error.hpp"
#include "qh_rt/time.hpp"

namespace qh_net::api {

using Duration = std::chrono::steady_clock::duration;

// The longest wait for each body chunk.
inline constexpr std::chrono::seconds kBodyChunkTimeout{300};
// The largest body kept in memory (64 MiB).
inline constexpr std::size_t kMaxBodyBytes = 64u << 20;

struct ApiContext {
  // "https://" and the launcher API host, no path, no trailing slash.
  std::string base_url;
  // Follows up to 20 redirects; every API request uses it.
  std::shared_ptr<qh_http::HttpClient> client;
  // Follows none (downloads use it).
  std::shared_ptr<qh_http::HttpClient> no_redirect_client;
  // The publisher download hosts that downloads may fetch through the mirror
  // under base_url (qh_net/mirror.hpp).
  PublisherHosts publisher_hosts = {};
  // Bounds of body reading, injectable for tests.
  Duration body_chunk_timeout = kBodyChunkTimeout;
  std::size_t max_body_bytes = kMaxBodyBytes;
  // The bound of a verified download whose caller knows no size.
  std::uint64_t download_size_cap = kDefaultDownloadSizeCap;
};

struct ApiError {
  // The server answered with a status outside 200 to 299.
  struct Status {
    std::string reason;               // standard reason phrase, or ""
    std::optional<std::string> body;  // the answer's body as UTF-8 (invalid sequences replaced)
    std::uint16_t status = 0;
  };
  // No response head within the request time-out.
  struct Timeout {
    std::uint64_t millis = 0;
  };
  // Anything else: "fetch failed", "terminated" or the JSON reader's message.
  struct Network {
    std::string message;
  };
  std::variant<Status, Timeout, Network> kind;
};

// "API request failed: 404 Not Found", "Request timeout: Request timeout after 5000ms",
// "Network error: fetch failed".
[[nodiscard]] std::string to_string(const ApiError& error);

// The base without its trailing slashes, followed by the path unchanged.
[[nodiscard]] std::string join_url(std::string_view base, std::string_view path);

// GET of base + path with "Accept: application/json"; the body of a successful answer.
[[nodiscard]] asio::awaitable<std::expected<std::string, ApiError>> get_bytes(Duration timeout, ApiContext context,
                                                                              std::string path);

// The error of a request that timed out after `timeout`: Timeout with its milliseconds.
[[nodiscard]] ApiError timeout_error(Duration timeout);

// The request under one deadline for all of it (sending, head and every body
// byte), so that a body that trickles cannot hold its caller past it: when the
// deadline passes first the request is abandoned (its transfer aborted) and the
// error is timeout_error(deadline).
template <class T>
[[nodiscard]] asio::awaitable<std::expected<T, ApiError>> within(Duration deadline,
                                                                 asio::awaitable<std::expected<T, ApiError>> request) {
  auto done = co_await qh_rt::with_timeout(std::move(request), deadline);
  if (!done) co_return std::unexpected(timeout_error(deadline));
  co_return std::move(*done);
}

// A JSON reading failure as the API error callers report: Network with the reader's text.
[[nodiscard]] ApiError json_error(const qh_json::JsonError& error);

// get_bytes, then the body read by `read` (std::string_view → std::expected<T, qh_json::JsonError>).
template <class T, class Reader>
[[nodiscard]] asio::awaitable<std::expected<T, ApiError>> get_json(Duration timeout, ApiContext context,
                                                                   std::string path, Reader read) {
  auto body = co_await get_bytes(timeout, std::move(context), std::move(path));
  if (!body) co_return std::unexpected(body.error());
  std::expected<T, qh_json::JsonError> record = read(std::string_view(*body));
  if (!record) co_return std::unexpected(json_error(record.error()));
  co_return std::move(*record);
}

// get_bytes, then the body as one JSON document (qh_json::parse_value).
[[nodiscard]] asio::awaitable<std::expected<nlohmann::ordered_json, ApiError>> get_json(Duration timeout,
                                                                                       ApiContext context,
                                                                                       std::string path);

// Sends and waits for the response head under the time-out: Timeout when it
// expires, Network "fetch failed" for every other failure.
[[nodiscard]] asio::awaitable<std::expected<qh_http::Response, ApiError>> send_with_timeout(
    std::shared_ptr<qh_http::HttpClient> client, qh_http::Request request, Duration timeout);

enum class ReadBodyOnFailure : std::uint8_t { No, Yes };

// The answer unchanged for a status from 200 to 299, else Status (with the body
// text when asked for and readable).
[[nodiscard]] asio::awaitable<std::expected<qh_http::Response, ApiError>> error_for_status(
    qh_http::Response response, ReadBodyOnFailure read_body_on_failure, Duration chunk_timeout = kBodyChunkTimeout,
    std::size_t max_bytes = kMaxBodyBytes);

// The whole body, each chunk awaited for at most chunk_timeout; Network
// "terminated" when the body stalls or breaks off, Network "response body larger
// than N bytes" above max_bytes.
[[nodiscard]] asio::awaitable<std::expected<std::string, ApiError>> read_body(
    qh_http::Response response, Duration chunk_timeout = kBodyChunkTimeout, std::size_t max_bytes = kMaxBodyBytes);

}  // namespace qh_net::api
