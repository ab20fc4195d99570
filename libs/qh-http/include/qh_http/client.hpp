// The HTTP client: libcurl's multi interface driven by Asio on one network thread
// that all clients share, so that many transfers run at once without a thread
// each and connections are reused; the responses are awaited on the caller's own
// executor.
// A pull API: send a request and await its head, then await the body chunk by
// chunk; every await has its own time-out and can be cancelled through Asio's
// cancellation slots (qh_rt::first_of, with_cancel, aborted tasks): a cancelled
// await throws asio operation_aborted, as qh_rt's waits do.
//
//   auto client = qh_http::HttpClient::create(config);
//   qh_http::Request request{.url = url};
//   auto response = co_await client->send(std::move(request), 5s);   // head time-out
//   if (!response) co_return response.error();
//   while (auto chunk = co_await response->next_chunk(300s)) {         // chunk time-out
//     if (!*chunk) break;                                              // end of body
//     consume(**chunk);
//     response->recycle(std::move(**chunk));                          // optional
//   }
//
// Note for callers: g++ 12 miscompiles a braced aggregate temporary inside a
// co_await expression (`co_await client->send({.url = u}, t)` frees a bad
// pointer). Build the Request as a named variable, or return it from a function.
//
// A consumer that does not pull pauses the transfer once a few MiB are buffered
// (back-pressure); dropping the Response aborts the transfer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "qh_http/error.hpp"
#include "qh_http/request.hpp"
#include "qh_http/tls.hpp"
#include "qh_security/url_policy.hpp"

namespace qh_http {

namespace detail {
class ClientCore;
class Transfer;
}  // namespace detail

enum class RedirectPolicy : std::uint8_t { Follow, None };

inline constexpr int kMaxRedirects = 20;

struct ClientConfig {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};
  // Follow: up to kMaxRedirects hops, each target checked with qh_security::check_url
  // against `trust` (or as the request's redirect_check says); a body is never sent
  // again to another host. None: a 3xx answer
  // is returned like any other.
  RedirectPolicy redirects = RedirectPolicy::Follow;
  qh_security::TrustPolicy trust = {};
  // Verifies every server certificate; required for https.
  std::shared_ptr<const CertVerifier> verifier = {};
  // "host:port:address" entries that bypass name resolution (stand-in servers).
  std::vector<std::string> resolve = {};
  // Body bytes buffered for a consumer before the transfer pauses.
  std::size_t pause_threshold = 4u << 20;
};

using Chunk = std::string;

class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();  // aborts the transfer unless the body was read to its end

  [[nodiscard]] std::uint16_t status() const { return m_status; }
  [[nodiscard]] const Headers& headers() const { return m_headers; }
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const {
    return find_header(m_headers, name);
  }
  // The URL that answered (after redirects).
  [[nodiscard]] const std::string& url() const { return m_url; }
  // The announced body length (Content-Length), when the server gave one.
  [[nodiscard]] std::optional<std::uint64_t> content_length() const;

  // The body bytes that arrived since the last call (never empty), nothing at the
  // end of the body, or an error: BodyTimeout when nothing arrived within timeout,
  // Receive when the connection broke off.
  [[nodiscard]] asio::awaitable<std::expected<std::optional<Chunk>, HttpError>> next_chunk(
      std::chrono::steady_clock::duration timeout);

  // What next_chunk would give when it can give it without waiting: the bytes that
  // arrived, the end of the body or the error; nothing when it would wait (no
  // time-out applies here).
  [[nodiscard]] std::optional<std::expected<std::optional<Chunk>, HttpError>> ready_chunk();

  // Hands a chunk's buffer back once its bytes are used, so that the next chunks
  // are received into memory that is already mapped (optional).
  void recycle(Chunk&& chunk);

  // Reads the whole remaining body, with the per-chunk time-out; above max_bytes
  // the read stops with an Other error.
  [[nodiscard]] asio::awaitable<std::expected<std::string, HttpError>> read_all(
      std::chrono::steady_clock::duration chunk_timeout, std::size_t max_bytes);

 private:
  friend class HttpClient;
  Response(std::shared_ptr<detail::Transfer> transfer, std::uint16_t status, Headers headers, std::string url);

  std::shared_ptr<detail::Transfer> m_transfer;
  std::uint16_t m_status = 0;
  Headers m_headers;
  std::string m_url;
};

class HttpClient {
 public:
  // The client's transfers run on the network thread ("qh-http"), which starts
  // with the first client of the process and runs until the process exits;
  // send() and the Response are awaited on the caller's own executor.
  [[nodiscard]] static std::shared_ptr<HttpClient> create(ClientConfig config);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and waits for the response head (following redirects as
  // configured) for at most head_timeout: connecting, TLS, sending and the head
  // are covered, the body is not.
  [[nodiscard]] asio::awaitable<std::expected<Response, HttpError>> send(
      Request request, std::chrono::steady_clock::duration head_timeout);

  [[nodiscard]] const ClientConfig& config() const;

  // Completes once every transfer this client started is gone: the aborts of
  // dropped responses have run on the network thread and curl has let go of
  // their handles. A Response still held keeps it waiting (dropping it aborts
  // its transfer). The awaitable holds what it needs, so the client may be
  // released while it waits; it can be awaited on any executor.
  //
  //   auto done = client->shutdown();
  //   client.reset();
  //   co_await qh_rt::with_timeout(std::move(done), 2s);
  [[nodiscard]] asio::awaitable<void> shutdown() const;

 private:
  explicit HttpClient(std::shared_ptr<detail::ClientCore> core);
  std::shared_ptr<detail::ClientCore> m_core;
};

}  // namespace qh_http
