// A scriptable HTTP/1.1 stand-in server on 127.0.0.1 (ephemeral port), over TLS or
// plain TCP, running on threads of its own.
//
//   auto ca = qh_testkit::TestCa::create("Test Root");
//   qh_testkit::HttpsServer server({.cert = ca.issue({.dns = {"localhost"}, .ips = {"127.0.0.1"}})});
//   server.set_handler([](const qh_testkit::Request& r) {
//     if (r.target == "/old") return qh_testkit::Reply::redirect(302, "/new");
//     return qh_testkit::Reply::text(200, "hello");
//   });
//   server.url("/old");         // "https://127.0.0.1:<port>/old"
//   server.requests();          // every request received so far, in order
//   server.resolve({"api.example.test"});  // {"api.example.test:<port>:127.0.0.1"}
//
// A reply can delay its head, stall or trickle its body, reset or end the
// connection in the middle of the body, send it chunked (endlessly, if asked), and
// honour or ignore Range and If-Range. connections_accepted() counts the TCP connections,
// connections_ended() those that are over on the server's side.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qh_testkit/test_certs.hpp"

namespace qh_testkit {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // "/path?query"
  Headers headers;
  std::string body;
  std::uint64_t connection_id = 0;  // equal for requests on one reused connection

  // The first header of that name (ASCII case ignored).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // The host the request names in its Host header, without the port ("" when absent).
  [[nodiscard]] std::string host_name() const;
};

enum class RangeMode : std::uint8_t { Ignore, Honour };

struct Reply {
  int status = 200;
  Headers headers;
  // The body: the text below, or when generated_size is set, that many bytes of
  // the pattern of body_byte().
  std::string body;
  std::optional<std::uint64_t> generated_size;
  // Without Content-Length the body ends when the server closes the connection.
  bool send_content_length = true;
  bool close_after = false;

  std::chrono::milliseconds head_delay{0};
  // After this many body bytes the server stops sending for stall_for (forever when
  // nullopt) and then goes on.
  std::optional<std::uint64_t> stall_after;
  std::optional<std::chrono::milliseconds> stall_for;
  // Sends the body in pieces of trickle_bytes with a pause between them.
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_interval{0};
  // After this many body bytes (and a stall there, if one is set) the connection
  // is reset (TCP RST). A reset makes the peer drop what it has not read yet, so
  // a stall before it lets the client see the bytes sent.
  std::optional<std::uint64_t> reset_after;
  // After this many body bytes the server ends the connection in order (TLS
  // close_notify, then FIN) although the body announced more: the peer reads every
  // byte sent and then finds the body cut short, at once and without a time-out.
  std::optional<std::uint64_t> end_after;
  // Sends the body with "Transfer-Encoding: chunked" (and no Content-Length), one
  // chunk per piece written.
  bool chunked = false;

  [[nodiscard]] static Reply text(int status, std::string body);
  [[nodiscard]] static Reply redirect(int status, std::string location);
  // A generated body of size bytes.
  [[nodiscard]] static Reply generated(std::uint64_t size);
  // A chunked generated body that never ends: the server sends until the peer
  // goes away.
  [[nodiscard]] static Reply endless_chunked();
  // The full content, or its requested part: with RangeMode::Honour a "Range:
  // bytes=N-" request gets 206 with Content-Range, unless If-Range names another
  // validator than etag; Accept-Ranges and ETag are sent when etag is not empty.
  [[nodiscard]] static Reply ranged(const Request& request, std::string content, RangeMode mode,
                                    std::string etag = "\"v1\"");
};

// Byte i of a generated body.
[[nodiscard]] inline unsigned char body_byte(std::uint64_t i) {
  return static_cast<unsigned char>((i * 7 + (i >> 12)) & 0xFF);
}

using Handler = std::function<Reply(const Request&)>;

struct ServerOptions {
  // TLS with this certificate; plain HTTP when the certificate is empty.
  TestCert cert = {};
  bool plain_http = false;
  int threads = 1;
  // The port to listen on; 0 takes a free one. A port in use makes the
  // constructor throw.
  std::uint16_t port = 0;
};

class HttpsServer {
 public:
  explicit HttpsServer(ServerOptions options);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  void set_handler(Handler handler);
  [[nodiscard]] std::uint16_t port() const;
  // scheme://host:port + path; host defaults to 127.0.0.1.
  [[nodiscard]] std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;
  // "host:port:127.0.0.1" for each host: the entries a client resolves those names
  // to this server with, so one server stands in for several hosts.
  [[nodiscard]] std::vector<std::string> resolve(const std::vector<std::string>& hosts) const;
  [[nodiscard]] std::vector<Request> requests() const;
  [[nodiscard]] std::size_t request_count() const;
  [[nodiscard]] std::uint64_t connections_accepted() const;
  // Connections over on the server's side: closed, reset, or ended in order after the
  // peer let go.
  [[nodiscard]] std::uint64_t connections_ended() const;
  void clear_log();

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace qh_testkit
