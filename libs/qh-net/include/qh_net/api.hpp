// The launcher API client: a path such as "/meta/manifest" becomes an HTTPS GET
// to the API host, refused unless its status is a success, and its body
// collected; every failure is one ApiError. Every request has two bounds, both
// required: the wait for the answer's head, and a deadline for all of it
// (sending, head and every body byte), so that an answer that stalls or trickles
// after its head cannot hold its caller past the deadline.
//
//   auto body = co_await qh_net::api::get_bytes({5s, 60s}, ctx, "/meta/client");
//   if (!body) log(qh_net::api::to_string(body.error()));
//   // "API request failed: 404 Not Found" / "Request timeout: Request timeout after 5000ms"
//   // (no head in 5 s) / "Request timeout: Request timeout after 60000ms" (body still
//   // coming at the deadline) / "Network error: fetch failed" / "Network error: terminated"
//
// The POST requests go through post_json; it and the GETs are made of the same
// stages, each bounded by the request's running Deadline:
//   send_with_timeout → error_for_status → read_body.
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
#include "qh_net/download.hpp"
#include "qh_json/error.hpp"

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
  // No response head within the head time-out, or the request not done by its
  // whole deadline.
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

// The low-speed rule of an answer's body (qh_net::LowSpeedWatch): a body that
// brings fewer than bytes_per_second × span bytes within any span of its reading
// fails the request; a rate or span of 0 sets no rule.
struct LowSpeed {
  std::uint64_t bytes_per_second = 0;
  Duration span = Duration::zero();
};

// The floor of the answers whose size grows with the game (the synchronisation's
// metadata) or that share a busy line with its downloads: that of the downloads,
// fewer than 1 KiB/s over 30 s.
inline constexpr LowSpeed kSlowLineFloor{download::kLowSpeedLimit, download::kLowSpeedTime};

// The bounds of one API request; there is no default for the first two. `head`:
// from sending to the answer's head. `whole`: the whole request, sending, head
// and every body byte. The expiry of either is ApiError::Timeout with its own
// milliseconds. `low_speed`: the body's low-speed rule, none unless given; a body
// below it is ApiError::Network "Low Speed Error: fewer than N bytes in M ms".
struct RequestBounds {
  constexpr RequestBounds(Duration head_timeout, Duration whole_deadline) noexcept
      : head(head_timeout), whole(whole_deadline) {}
  constexpr RequestBounds(Duration head_timeout, Duration whole_deadline, LowSpeed body_low_speed) noexcept
      : head(head_timeout), whole(whole_deadline), low_speed(body_low_speed) {}
  Duration head;
  Duration whole;
  LowSpeed low_speed;
};

// A request's whole deadline while it runs, from when it was made: what is left
// of it, and its length for the Timeout its expiry reports.
class Deadline {
 public:
  explicit Deadline(Duration whole) noexcept;
  [[nodiscard]] Duration whole() const noexcept { return m_whole; }
  // Zero once it has passed.
  [[nodiscard]] Duration left() const noexcept;

 private:
  Duration m_whole;
  std::chrono::steady_clock::time_point m_end;
};

// The error of a request that timed out after `timeout`: Timeout with its milliseconds.
[[nodiscard]] ApiError timeout_error(Duration timeout);

// A JSON reading failure as the API error callers report: Network with the reader's text.
[[nodiscard]] ApiError json_error(const qh_json::JsonError& error);

// GET of base + path with "Accept: application/json" under the bounds; the body
// of a successful answer.
[[nodiscard]] asio::awaitable<std::expected<std::string, ApiError>> get_bytes(RequestBounds bounds, ApiContext context,
                                                                              std::string path);

// get_bytes, then the body read by `read` (std::string_view → std::expected<T, qh_json::JsonError>).
template <class T, class Reader>
[[nodiscard]] asio::awaitable<std::expected<T, ApiError>> get_json(RequestBounds bounds, ApiContext context,
                                                                   std::string path, Reader read) {
  auto body = co_await get_bytes(bounds, std::move(context), std::move(path));
  if (!body) co_return std::unexpected(body.error());
  std::expected<T, qh_json::JsonError> record = read(std::string_view(*body));
  if (!record) co_return std::unexpected(json_error(record.error()));
  co_return std::move(*record);
}

// get_bytes, then the body as one JSON document (qh_json::parse_value).
[[nodiscard]] asio::awaitable<std::expected<nlohmann::ordered_json, ApiError>> get_json(RequestBounds bounds,
                                                                                       ApiContext context,
                                                                                       std::string path);

enum class ReadBodyOnFailure : std::uint8_t { No, Yes };

// POST of a JSON text to base + path with Accept and Content-Type
// "application/json" under the bounds; the body of a successful answer (that of
// a failed one travels in Status when asked for and readable in time).
[[nodiscard]] asio::awaitable<std::expected<std::string, ApiError>> post_json(RequestBounds bounds, ApiContext context,
                                                                              std::string path, std::string json,
                                                                              ReadBodyOnFailure read_body_on_failure);

// Sends and waits for the response head, at most `timeout` and never past the
// deadline: Timeout with the one that expired, Network "fetch failed" for every
// other failure.
[[nodiscard]] asio::awaitable<std::expected<qh_http::Response, ApiError>> send_with_timeout(
    std::shared_ptr<qh_http::HttpClient> client, qh_http::Request request, Duration timeout, Deadline deadline);

// The answer unchanged for a status from 200 to 299, else Status (with the body
// text when asked for and readable before the deadline).
[[nodiscard]] asio::awaitable<std::expected<qh_http::Response, ApiError>> error_for_status(
    qh_http::Response response, ReadBodyOnFailure read_body_on_failure, Deadline deadline,
    Duration chunk_timeout = kBodyChunkTimeout, std::size_t max_bytes = kMaxBodyBytes, LowSpeed low_speed = LowSpeed());

// The whole body before the deadline, each chunk awaited for at most
// chunk_timeout: Timeout with the deadline's length when it passes first;
// Network "terminated" when the body stalls for chunk_timeout or breaks off,
// Network "response body larger than N bytes" above max_bytes, Network "Low Speed
// Error: …" below the floor.
[[nodiscard]] asio::awaitable<std::expected<std::string, ApiError>> read_body(
    qh_http::Response response, Deadline deadline, Duration chunk_timeout = kBodyChunkTimeout,
    std::size_t max_bytes = kMaxBodyBytes, LowSpeed low_speed = LowSpeed());

}  // namespace qh_net::api
