/*
 * Drives a local HttpsServer through real sockets and checks the raw bytes it answers, over TLS
 * with a freshly issued test certificate and over plain HTTP. Most tests set a handler, connect to
 * the port the server reports, send a hand-written request and read until the connection ends.
 * That end matters as much as the bytes: the tests of broken transfers tell a reset from an
 * orderly close by the error code of the last read. One test opens no connection and checks only
 * how host names are mapped and parsed.
 */
#include "qh_testkit/https_server.hpp"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

namespace qh_testkit {
namespace QH_TEST_FILE {
namespace {

using asio::ip::tcp;

// One blocking request over a fresh connection; returns the raw answer.
template <class Stream>
std::string exchange(Stream& stream, const std::string& request) {
  asio::write(stream, asio::buffer(request));
  std::string answer;
  asio::error_code ec;
  // This read stops only at an error, so the request has to ask for the connection to close.
  // Taking ec keeps the expected end of the stream from throwing.
  asio::read(stream, asio::dynamic_buffer(answer), ec);
  return answer;
}

TEST(HttpsServer, ServesOverTlsWithTheTestCa) {
  auto ca = TestCa::create("Testkit Root");
  HttpsServer server({.cert = ca.issue({.dns = {"localhost"}, .ips = {"127.0.0.1"}})});
  server.set_handler([](const Request& r) { return Reply::text(200, "hi " + r.target); });

  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.add_certificate_authority(asio::buffer(ca.cert_pem()));
  ctx.set_verify_mode(asio::ssl::verify_peer);
  asio::ssl::stream<tcp::socket> stream(io, ctx);
  // The socket connects to an address, but the certificate is checked against the name localhost,
  // which the leaf carries among its DNS names.
  stream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
  stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.port()});
  stream.handshake(asio::ssl::stream_base::client);
  auto answer = exchange(stream, "GET /x HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nhi /x")) << answer;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("host"), "localhost");
}

TEST(HttpsServer, StandsInForSeveralHosts) {
  HttpsServer server({.plain_http = true});
  const std::string port = std::to_string(server.port());
  EXPECT_EQ(server.resolve({"a.test", "b.test"}),
            (std::vector<std::string>{"a.test:" + port + ":127.0.0.1", "b.test:" + port + ":127.0.0.1"}));
  // The cases expect the port to be cut off, the header name to match in either letter case, and a
  // missing Host header to give an empty name.
  const struct {
    Headers headers;
    std::string host;
  } cases[] = {
      {{{"Host", "a.test:" + port}}, "a.test"},
      {{{"host", "b.test"}}, "b.test"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    Request request;
    request.headers = c.headers;
    EXPECT_EQ(request.host_name(), c.host);
  }
}

TEST(HttpsServer, HonoursOrIgnoresRanges) {
  HttpsServer server({.plain_http = true});
  server.set_handler([](const Request& r) {
    return Reply::ranged(r, "0123456789", r.target == "/honour" ? RangeMode::Honour : RangeMode::Ignore);
  });
  asio::io_context io;
  // With the ten-byte body, "bytes=4-" leaves the six bytes 456789 and status 206. An If-Range
  // value of "old" or RangeMode::Ignore brings back the whole body with 200. Each tail begins with
  // the blank line that ends the head, so it fixes the entire body and not just its last bytes.
  struct {
    const char* request;
    const char* status_line;
    const char* tail;
  } cases[] = {
      {"GET /honour HTTP/1.1\r\nRange: bytes=4-\r\nConnection: close\r\n\r\n", "HTTP/1.1 206", "\r\n\r\n456789"},
      {"GET /honour HTTP/1.1\r\nRange: bytes=4-\r\nIf-Range: \"old\"\r\nConnection: close\r\n\r\n", "HTTP/1.1 200",
       "\r\n\r\n0123456789"},
      {"GET /ignore HTTP/1.1\r\nRange: bytes=4-\r\nConnection: close\r\n\r\n", "HTTP/1.1 200", "\r\n\r\n0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    auto answer = exchange(socket, c.request);
    EXPECT_TRUE(answer.starts_with(c.status_line)) << answer;
    EXPECT_TRUE(answer.ends_with(c.tail)) << answer;
  }
}

// The raw answer to one plain GET of a generated body of 100000 bytes shaped by
// `shape`, read until the connection ends; `ec` tells how it ended.
template <class Shape>
std::string answer_of_generated(Shape shape, asio::error_code& ec) {
  HttpsServer server({.plain_http = true});
  server.set_handler([&](const Request&) {
    auto r = Reply::generated(100000);
    shape(r);
    return r;
  });
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
  // The request does not ask for a close, so the end reported in ec comes from what shape set on
  // the reply.
  asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\n\r\n")));
  std::string answer;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
}

TEST(HttpsServer, ResetsMidBody) {
  asio::error_code ec;
  const std::string answer = answer_of_generated([](Reply& r) { r.reset_after = 1000; }, ec);
  EXPECT_EQ(ec, asio::error::connection_reset);
  // A reset can discard bytes that the reader has not fetched yet, so no exact count can be
  // expected here, unlike after an orderly end.
  EXPECT_LT(answer.size(), 100000u);
}

// The connection ends in order after the given bytes: the peer reads every one of
// them, then the end of the stream, although the head announced more.
TEST(HttpsServer, EndsTheConnectionMidBody) {
  asio::error_code ec;
  const std::string answer = answer_of_generated([](Reply& r) { r.end_after = 1000; }, ec);
  EXPECT_EQ(ec, asio::error::eof);
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_NE(answer.find("Content-Length: 100000\r\n"), std::string::npos) << answer;
  // Adding 4 steps over the "\r\n\r\n" that ends the head, leaving only body bytes to count and
  // compare.
  const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  ASSERT_EQ(body.size(), 1000u);
  for (std::size_t i = 0; i < body.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(body[i]), body_byte(i)) << i;
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_testkit
