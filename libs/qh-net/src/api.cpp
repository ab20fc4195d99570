// The launcher API client's stages: send under a head time-out, refuse failed
// statuses, read the body chunk by chunk; each stage ends at the request's
// whole deadline.
#include "qh_net/api.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "qh_base/utf8.hpp"
#include "qh_json/value.hpp"
#include "qh_net/speed.hpp"
#include "qh_rt/time.hpp"

namespace qh_net::api {
namespace {

ApiError network(std::string message) { return ApiError{ApiError::Network{std::move(message)}}; }

}  // namespace

// Only the status and reason go into the text; a body kept in a Status failure must be read from
// the error itself.
std::string to_string(const ApiError& error) {
  struct Visitor {
    std::string operator()(const ApiError::Status& e) const {
      return "API request failed: " + std::to_string(e.status) + " " + e.reason;
    }
    std::string operator()(const ApiError::Timeout& e) const {
      return "Request timeout: Request timeout after " + std::to_string(e.millis) + "ms";
    }
    std::string operator()(const ApiError::Network& e) const { return "Network error: " + e.message; }
  };
  return std::visit(Visitor{}, error.kind);
}

std::string join_url(std::string_view base, std::string_view path) {
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string out(base);
  out += path;
  return out;
}

// A parse failure becomes the Network kind, so callers handle one error type for both transport
// and JSON trouble.
ApiError json_error(const qh_json::JsonError& error) { return network(error.message()); }

// The cast drops fractions of a millisecond, so 1500 microseconds reads as 1ms. A negative
// duration is raised to 0 before the unsigned cast, which would otherwise turn it into a huge
// number.
ApiError timeout_error(Duration timeout) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  return ApiError{ApiError::Timeout{static_cast<std::uint64_t>(std::max<std::int64_t>(millis, 0))}};
}

// The end is a fixed point on the steady clock, so copies handed to later stages run out at the
// same moment and wall-clock changes do not move it. The whole duration is kept for the time-out
// message.
Deadline::Deadline(Duration whole) noexcept : m_whole(whole), m_end(std::chrono::steady_clock::now() + whole) {}

// Once the end has passed this is zero, not a negative duration.
Duration Deadline::left() const noexcept {
  return std::max(Duration::zero(), m_end - std::chrono::steady_clock::now());
}

asio::awaitable<std::expected<qh_http::Response, ApiError>> send_with_timeout(std::shared_ptr<qh_http::HttpClient> client,
                                                                              qh_http::Request request, Duration timeout,
                                                                              Deadline deadline) {
  // Two results are nested here: the outer one is empty when the whole deadline ran out, the inner
  // one carries the client's own answer or error. Each time-out therefore reports the bound that
  // was hit, the whole or the head one.
  auto response = co_await qh_rt::with_timeout(client->send(std::move(request), timeout), deadline.left());
  if (!response) co_return std::unexpected(timeout_error(deadline.whole()));
  if (*response) co_return std::move(**response);
  if (response->error().kind == qh_http::HttpErrorKind::HeadTimeout) co_return std::unexpected(timeout_error(timeout));
  // Other client errors are reduced to one fixed message; their own text is not passed on.
  co_return std::unexpected(network("fetch failed"));
}

// A 2xx response is handed back with its body still unread, for the caller to pass to read_body.
// Any other status, redirects included, ends as a Status error.
asio::awaitable<std::expected<qh_http::Response, ApiError>> error_for_status(qh_http::Response response,
                                                                             ReadBodyOnFailure read_body_on_failure,
                                                                             Deadline deadline, Duration chunk_timeout,
                                                                             std::size_t max_bytes, LowSpeed low_speed) {
  // Taken first, because the response may be moved into read_body below while the status is still
  // needed.
  const std::uint16_t status = response.status();
  if (status >= 200 && status <= 299) co_return std::move(response);
  ApiError::Status failure{std::string(qh_http::reason_phrase(status)), std::nullopt, status};
  if (read_body_on_failure == ReadBodyOnFailure::Yes) {
    auto body = co_await read_body(std::move(response), deadline, chunk_timeout, max_bytes, low_speed);
    // If reading the body fails, that second error is dropped and the status failure is still
    // reported, without a body.
    if (body) failure.body = qh_base::utf8_lossy(*body);
  }
  co_return std::unexpected(ApiError{std::move(failure)});
}

namespace {

// The body piece by piece, each piece awaited for at most chunk_timeout and under
// the low-speed rule of `low_speed`.
asio::awaitable<std::expected<std::string, ApiError>> read_watched(qh_http::Response& response, Duration chunk_timeout,
                                                                   std::size_t max_bytes, LowSpeed low_speed) {
  const auto too_big = [max_bytes] {
    return network("response body larger than " + std::to_string(max_bytes) + " bytes");
  };
  // An announced length over the limit is refused before any chunk is awaited. A body without one
  // is held only by the running check below.
  if (const auto announced = response.content_length(); announced && *announced > max_bytes)
    co_return std::unexpected(too_big());
  LowSpeedWatch watch(low_speed.bytes_per_second, low_speed.span, std::chrono::steady_clock::now());
  std::string body;
  for (;;) {
    // The chunk deadline is set anew on each pass, so it bounds a single wait, not the whole body;
    // that bound comes from read_body.
    auto chunk = co_await next_chunk_watched(response, std::chrono::steady_clock::now() + chunk_timeout, watch);
    if (!chunk) {
      const qh_http::HttpError& error = chunk.error();
      // The message is kept when the low-speed watch failed or the kind is Other; the remaining
      // kinds all read "terminated".
      if (watch.failed() || error.kind == qh_http::HttpErrorKind::Other) co_return std::unexpected(network(error.message));
      co_return std::unexpected(network("terminated"));
    }
    // A successful result without a chunk marks the end of the body.
    if (!*chunk) co_return body;
    // The subtraction cannot wrap, since this check keeps the body within max_bytes on each pass.
    // With a limit of 10 and 8 bytes held, a chunk of 2 fits exactly and one of 3 is refused
    // before it is appended.
    if ((*chunk)->size() > max_bytes - body.size()) co_return std::unexpected(too_big());
    watch.received((*chunk)->size());
    body += **chunk;
  }
}

}  // namespace

// Takes the response by value so that it lives in this coroutine's frame, as read_watched holds
// only a reference to it while it waits.
asio::awaitable<std::expected<std::string, ApiError>> read_body(qh_http::Response response, Deadline deadline,
                                                                Duration chunk_timeout, std::size_t max_bytes,
                                                                LowSpeed low_speed) {
  auto body = co_await qh_rt::with_timeout(read_watched(response, chunk_timeout, max_bytes, low_speed), deadline.left());
  if (!body) co_return std::unexpected(timeout_error(deadline.whole()));
  co_return std::move(*body);
}

namespace {

// The stages of one request under its bounds: the body of a successful answer.
asio::awaitable<std::expected<std::string, ApiError>> bounded_request(const ApiContext& context,
                                                                     qh_http::Request request, RequestBounds bounds,
                                                                     ReadBodyOnFailure read_body_on_failure) {
  // The clock starts here and covers all stages: with a whole bound of 30s and 4s spent on the
  // head, 26s remain for the body.
  const Deadline deadline(bounds.whole);
  auto response = co_await send_with_timeout(context.client, std::move(request), bounds.head, deadline);
  if (!response) co_return std::unexpected(response.error());
  auto ok = co_await error_for_status(std::move(*response), read_body_on_failure, deadline, context.body_chunk_timeout,
                                      context.max_body_bytes, bounds.low_speed);
  if (!ok) co_return std::unexpected(ok.error());
  co_return co_await read_body(std::move(*ok), deadline, context.body_chunk_timeout, context.max_body_bytes,
                               bounds.low_speed);
}

}  // namespace

// The body of a failed answer is always read too, so a Status error can carry the server's
// explanation. The context is held by value because bounded_request refers to it across its waits.
asio::awaitable<std::expected<std::string, ApiError>> get_bytes(RequestBounds bounds, ApiContext context,
                                                                std::string path) {
  qh_http::Request request;
  request.url = join_url(context.base_url, path);
  request.headers.emplace_back("Accept", "application/json");
  co_return co_await bounded_request(context, std::move(request), bounds, ReadBodyOnFailure::Yes);
}

// The json text is sent as given, without being parsed here; the caller chooses whether a failed
// answer's body is worth reading.
asio::awaitable<std::expected<std::string, ApiError>> post_json(RequestBounds bounds, ApiContext context,
                                                                std::string path, std::string json,
                                                                ReadBodyOnFailure read_body_on_failure) {
  qh_http::Request request;
  request.method = qh_http::Method::Post;
  request.url = join_url(context.base_url, path);
  request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  request.body = std::move(json);
  co_return co_await bounded_request(context, std::move(request), bounds, read_body_on_failure);
}

// Hands the typed get_json overload a parser that yields the JSON value itself, for callers that
// want no conversion to a type of their own.
asio::awaitable<std::expected<nlohmann::ordered_json, ApiError>> get_json(RequestBounds bounds, ApiContext context,
                                                                         std::string path) {
  co_return co_await get_json<nlohmann::ordered_json>(bounds, std::move(context), std::move(path),
                                                      [](std::string_view text) { return qh_json::parse_value(text); });
}

}  // namespace qh_net::api
