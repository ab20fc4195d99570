// The stand-in server: Asio coroutines over TLS or TCP on its own io_context threads.
#include "qh_testkit/https_server.hpp"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ssl.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <atomic>
#include <charconv>
#include <mutex>
#include <thread>

#include <qh_base/ascii.hpp>

namespace qh_testkit {
namespace {

using asio::ip::tcp;
constexpr std::size_t kPatternSize = 1u << 20;  // body_byte repeats every MiB

// Built on first use and then shared by all connections; the static's initialisation is
// thread-safe and the buffer is not changed afterwards.
const std::vector<unsigned char>& pattern() {
  static const std::vector<unsigned char> buf = [] {
    std::vector<unsigned char> b(kPatternSize);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = body_byte(i);
    return b;
  }();
  return buf;
}

// Returns a view into the caller's text, valid only as long as that text is.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Other codes get an empty reason, which leaves the status line well formed: the space after the
// code is still written.
const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (qh_base::iequals(k, name)) return v;
  return std::nullopt;
}

std::string Request::host_name() const {
  const std::string host = header("Host").value_or("");
  // "localhost:8443" gives "localhost"; without a colon rfind() returns npos and the whole value
  // is kept.
  return host.substr(0, host.rfind(':'));
}

Reply Reply::text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return r;
}

Reply Reply::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

Reply Reply::generated(std::uint64_t size) {
  Reply r;
  r.generated_size = size;
  return r;
}

Reply Reply::endless_chunked() {
  Reply r;
  // The size serves only as a loop bound too large to reach. As the reply is chunked, it is never
  // announced to the client.
  r.generated_size = std::numeric_limits<std::uint64_t>::max();
  r.chunked = true;
  return r;
}

Reply Reply::ranged(const Request& request, std::string content, RangeMode mode, std::string etag) {
  Reply r;
  if (!etag.empty()) r.headers.emplace_back("ETag", etag);
  r.headers.emplace_back("Accept-Ranges", "bytes");
  auto range = request.header("Range");
  auto if_range = request.header("If-Range");
  // Only one open-ended range is taken: "bytes=500-" qualifies, while "bytes=0-99" or a list of
  // ranges gets the full content with 200.
  bool honour = mode == RangeMode::Honour && range && range->starts_with("bytes=") && range->ends_with("-") &&
                (!if_range || *if_range == etag);
  std::uint64_t from = 0;
  if (honour) {
    // Drops the 6 characters of "bytes=" and the final dash: "bytes=500-" has 10 characters, so 3
    // remain, "500".
    auto digits = std::string_view(*range).substr(6, range->size() - 7);
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), from);
    // Missing or malformed digits and a start at or past the end fall back to the full content.
    // This also rules out empty content below, where size() - 1 would wrap.
    honour = ec == std::errc() && p == digits.data() + digits.size() && from < content.size();
  }
  if (honour) {
    r.status = 206;
    // The last position is inclusive: 1000 bytes from 500 on give "bytes 500-999/1000".
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(content.size() - 1) +
                                                "/" + std::to_string(content.size()));
    r.body = content.substr(static_cast<std::size_t>(from));
  } else {
    r.status = 200;
    r.body = std::move(content);
  }
  return r;
}

// State shared by the io_context threads and the test's own thread. The mutex guards handler and
// log, the counters are atomic, and the port and TLS context are set before the threads start.
struct HttpsServer::Impl : std::enable_shared_from_this<Impl> {
  // Must stay ahead of the acceptor, which is constructed from it.
  asio::io_context io;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;
  mutable std::mutex mutex;
  Handler handler;
  std::vector<Request> log;
  std::atomic<std::uint64_t> connections{0};
  // Shared with the connections, whose frames the io_context may destroy after the
  // other members are gone.
  std::shared_ptr<std::atomic<std::uint64_t>> ended = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint16_t port = 0;

  // Logs the request before the handler runs, so a handler already finds its own request in the
  // log. The handler is copied under the lock but called outside it: it may take its time or call
  // requests() without a deadlock.
  Reply handle(const Request& request) {
    Handler h;
    {
      std::lock_guard lock(mutex);
      log.push_back(request);
      h = handler;
    }
    if (!h) return Reply::text(404, "no handler");
    return h(request);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, tcp::socket& raw, std::uint64_t id) {
    // Outlives the single request: bytes read beyond one request stay here for the next one on the
    // same connection.
    std::string in;
    for (;;) {
      auto [ec, n] = co_await asio::async_read_until(stream, asio::dynamic_buffer(in), "\r\n\r\n",
                                                      asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      Request request;
      request.connection_id = id;
      // n ends just after the blank line, though the buffer may hold more. The view points into
      // the buffer and is dead after the erase below, so method, target and headers are copied
      // out.
      std::string_view head(in.data(), n);
      auto line_end = head.find("\r\n");
      std::string_view first = head.substr(0, line_end);
      auto sp1 = first.find(' ');
      auto sp2 = first.rfind(' ');
      // A first line without two separate spaces ends the connection without a reply.
      if (sp1 == std::string_view::npos || sp2 == sp1) co_return;
      request.method = std::string(first.substr(0, sp1));
      request.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
      std::size_t pos = line_end + 2;
      // The head ends with two line breaks. Stopping at n - 2 leaves out the empty line, and every
      // line before it has its own break, so find() succeeds.
      while (pos < n - 2) {
        auto end = head.find("\r\n", pos);
        std::string_view line = head.substr(pos, end - pos);
        pos = end + 2;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
      }
      in.erase(0, n);
      std::uint64_t body_len = 0;
      if (auto cl = request.header("Content-Length")) std::from_chars(cl->data(), cl->data() + cl->size(), body_len);
      // Part of the body may have come with the head: with a length of 10 and 4 bytes buffered,
      // only 6 more are read.
      if (in.size() < body_len) {
        auto [ec2, n2] = co_await asio::async_read(stream, asio::dynamic_buffer(in),
                                                    asio::transfer_exactly(body_len - in.size()),
                                                    asio::experimental::as_tuple(asio::use_awaitable));
        if (ec2) co_return;
      }
      request.body = in.substr(0, body_len);
      in.erase(0, body_len);
      bool client_close = request.header("Connection").has_value() && qh_base::iequals(*request.header("Connection"), "close");

      // The handler runs on an io_context thread, so with one thread a blocking handler holds up
      // every connection. The delays of a Reply use timers and do not.
      Reply reply = handle(request);
      asio::steady_timer timer(co_await asio::this_coro::executor);
      if (reply.head_delay.count() > 0) {
        timer.expires_after(reply.head_delay);
        co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      }
      const std::uint64_t size = reply.generated_size ? *reply.generated_size : reply.body.size();
      // With neither chunks nor a length, only the end of the connection tells the client where
      // the body stops, so close is forced.
      const bool framed = reply.chunked || reply.send_content_length;
      const bool close = reply.close_after || client_close || !framed;
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
      for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
      if (reply.chunked) out += "Transfer-Encoding: chunked\r\n";
      else if (reply.send_content_length) out += "Content-Length: " + std::to_string(size) + "\r\n";
      if (close) out += "Connection: close\r\n";
      out += "\r\n";
      // Any pacing, cut or chunking needs the piecewise loop below, as does a generated or larger
      // body.
      if (!reply.generated_size && !reply.stall_after && !reply.reset_after && !reply.end_after && reply.trickle_bytes == 0 &&
          !reply.chunked &&
          reply.body.size() <= 64 * 1024) {
        out += reply.body;  // small body: one write with the head
        auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), asio::experimental::as_tuple(asio::use_awaitable));
        if (wec) co_return;
      } else {
        auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(out), asio::experimental::as_tuple(asio::use_awaitable));
        if (wec) co_return;
        std::uint64_t sent = 0;
        bool stalled = false;
        // The second condition allows one more round when the reset is due exactly at the end:
        // with 100 bytes and reset_after = 100 the loop would otherwise finish normally.
        while (sent < size || (reply.reset_after && sent == *reply.reset_after)) {
          // Checked ahead of the reset and the end, so a stall at the same offset comes first. The
          // flag makes it happen once.
          if (reply.stall_after && !stalled && sent >= *reply.stall_after) {
            stalled = true;
            // A day stands in for "forever"; the destructor does not wait for it.
            timer.expires_after(reply.stall_for ? *reply.stall_for : std::chrono::hours(24));
            co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
          }
          if (reply.reset_after && sent >= *reply.reset_after) {
            // Lingering for zero seconds makes close() send an RST and discard unsent data, where
            // it would normally send a FIN.
            raw.set_option(asio::socket_base::linger(true, 0));
            asio::error_code ignored;
            raw.close(ignored);
            co_return;
          }
          if (reply.end_after && sent >= *reply.end_after) {
            co_await end_connection(stream, raw);
            co_return;
          }
          std::uint64_t piece = std::min<std::uint64_t>(size - sent, 256 * 1024);
          if (reply.trickle_bytes) piece = std::min<std::uint64_t>(piece, reply.trickle_bytes);
          // Pieces are cut so that sent lands exactly on each mark: stall_after = 100 makes the
          // first piece at most 100 bytes. The checks above have dealt with marks already reached,
          // so the subtractions cannot wrap.
          if (reply.stall_after && !stalled) piece = std::min(piece, *reply.stall_after - sent);
          if (reply.reset_after) piece = std::min(piece, *reply.reset_after - sent);
          if (reply.end_after) piece = std::min(piece, *reply.end_after - sent);
          asio::const_buffer buf;
          if (reply.generated_size) {
            std::uint64_t off = sent % kPatternSize;
            // A piece may not run past the pattern's end: at offset 1000000 only 48576 bytes are
            // left, and the next piece starts again at 0.
            piece = std::min<std::uint64_t>(piece, kPatternSize - off);
            buf = asio::buffer(pattern().data() + off, static_cast<std::size_t>(piece));
          } else {
            buf = asio::buffer(reply.body.data() + sent, static_cast<std::size_t>(piece));
          }
          if (piece > 0 && reply.chunked) {
            char size_line[24];
            // Chunk sizes are hexadecimal: a full piece of 262144 bytes is announced as "40000".
            const int length = std::snprintf(size_line, sizeof size_line, "%llx\r\n", static_cast<unsigned long long>(piece));
            std::array<asio::const_buffer, 3> framed_piece{asio::buffer(size_line, static_cast<std::size_t>(length)), buf,
                                                           asio::buffer("\r\n", 2)};
            auto [bec, bn] = co_await asio::async_write(stream, framed_piece, asio::experimental::as_tuple(asio::use_awaitable));
            if (bec) co_return;
          } else if (piece > 0) {
            auto [bec, bn] = co_await asio::async_write(stream, buf, asio::experimental::as_tuple(asio::use_awaitable));
            if (bec) co_return;
          }
          sent += piece;
          // No pause after the last piece, so the reply ends as soon as its bytes are out.
          if (reply.trickle_bytes && sent < size && reply.trickle_interval.count() > 0) {
            timer.expires_after(reply.trickle_interval);
            co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
          }
        }
      }
      // The zero-length chunk marks a complete body. A reset or an early end returns before this
      // point, which is how the client notices the cut.
      if (reply.chunked) {
        auto [lec, ln] = co_await asio::async_write(stream, asio::buffer("0\r\n\r\n", 5),
                                                    asio::experimental::as_tuple(asio::use_awaitable));
        if (lec) co_return;
      }
      if (close) {
        co_await end_connection(stream, raw);
        co_return;
      }
    }
  }

  // An orderly end: close_notify (over TLS), then FIN.
  template <class Stream>
  static asio::awaitable<void> end_connection(Stream& stream, tcp::socket& raw) {
    // A plain socket has no async_shutdown, so this branch must be dropped at compile time. The
    // call also waits for the peer's side of the TLS shutdown; its error is returned in the tuple
    // and ignored, so the socket is closed either way.
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
      co_await stream.async_shutdown(asio::experimental::as_tuple(asio::use_awaitable));
    }
    asio::error_code ignored;
    raw.shutdown(tcp::socket::shutdown_both, ignored);
    raw.close(ignored);
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    // Ids start at 1 and double as the count of accepted connections.
    const std::uint64_t id = ++connections;
    // Counted however the connection ends (a failed handshake included).
    struct Ended {
      std::shared_ptr<std::atomic<std::uint64_t>> count;
      ~Ended() { ++*count; }
    } counted{ended};
    // Without this, small trickled pieces could be held back and merged, which would blur the
    // pauses between them.
    socket.set_option(tcp::no_delay(true));
    if (tls) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
      auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // The TLS stream now owns the socket; next_layer() gives serve() the TCP socket beneath,
      // which it needs for a reset.
      co_await serve(stream, stream.next_layer(), id);
    } else {
      co_await serve(socket, socket, id);
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      // Every connection gets a strand of its own, so its steps never run at the same time even
      // with several threads.
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Fetched before the socket is moved into the coroutine.
      auto ex = socket.get_executor();
      asio::co_spawn(ex, connection(std::move(socket)), asio::detached);
    }
  }
};

// Binds and listens before returning, so a client can connect at once. A port that cannot be bound
// throws before any thread exists.
HttpsServer::HttpsServer(ServerOptions options) : m_impl(std::make_shared<Impl>()) {
  auto& impl = *m_impl;
  if (!options.plain_http) {
    // connection() and url() choose TLS by whether this optional holds a context.
    impl.tls.emplace(asio::ssl::context::tls_server);
    impl.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                          asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    impl.tls->use_certificate_chain(asio::buffer(options.cert.cert_pem));
    impl.tls->use_private_key(asio::buffer(options.cert.key_pem), asio::ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), options.port);
  impl.acceptor.open(ep.protocol());
  impl.acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl.acceptor.bind(ep);
  impl.acceptor.listen();
  // Read back from the socket, because with port 0 the system has picked the number.
  impl.port = impl.acceptor.local_endpoint().port();
  // Queued before the threads start: run() returns at once when there is no work.
  asio::co_spawn(impl.io, impl.accept_loop(), asio::detached);
  for (int i = 0; i < std::max(1, options.threads); ++i) impl.threads.emplace_back([&impl] { impl.io.run(); });
}

HttpsServer::~HttpsServer() {
  // Makes run() return even while connections are stalled or waiting for input. Their suspended
  // coroutines are destroyed later, together with the io_context.
  m_impl->io.stop();
  for (auto& t : m_impl->threads) t.join();
}

void HttpsServer::set_handler(Handler handler) {
  // Replies already being made keep the copy that handle() took; later requests see the new
  // handler.
  std::lock_guard lock(m_impl->mutex);
  m_impl->handler = std::move(handler);
}

std::uint16_t HttpsServer::port() const { return m_impl->port; }

std::string HttpsServer::url(std::string_view path, std::string_view host) const {
  return std::string(m_impl->tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(m_impl->port) +
         std::string(path);
}

std::vector<std::string> HttpsServer::resolve(const std::vector<std::string>& hosts) const {
  std::vector<std::string> entries;
  entries.reserve(hosts.size());
  for (const auto& host : hosts) entries.push_back(host + ":" + std::to_string(m_impl->port) + ":127.0.0.1");
  return entries;
}

std::vector<Request> HttpsServer::requests() const {
  std::lock_guard lock(m_impl->mutex);
  // A copy made under the lock, so the caller can go through it while new requests arrive.
  return m_impl->log;
}

std::size_t HttpsServer::request_count() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->log.size();
}

std::uint64_t HttpsServer::connections_accepted() const { return m_impl->connections.load(); }
std::uint64_t HttpsServer::connections_ended() const { return m_impl->ended->load(); }

void HttpsServer::clear_log() {
  std::lock_guard lock(m_impl->mutex);
  // Empties only the request log; the connection counters and ids go on from where they were.
  m_impl->log.clear();
}

}  // namespace qh_testkit
