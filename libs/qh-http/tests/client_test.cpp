/*
 * Runs HttpClient end to end against local test servers, most of them speaking TLS with
 * certificates from a CA made for the test. The fixture starts one server, trusts only that CA and
 * maps a few host names to the server's port through curl's resolve list, so no DNS is involved. A
 * test installs a handler that picks a reply by request target, sends requests through fetch() or
 * its own coroutine on m_rt, and then compares the result with what the server logged. Delays,
 * stalls and broken connections are produced by the server's replies, and the time-outs are chosen
 * around them.
 */
#include "qh_http/client.hpp"

#include <gtest/gtest.h>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qh_rt/runtime.hpp"
#include "qh_rt/task.hpp"
#include "qh_rt/time.hpp"
#include "qh_testkit/https_server.hpp"

namespace qh_http {
namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_testkit::Reply;
using qh_testkit::Request;

// A Request made by a function: g++ 12 miscompiles a braced aggregate temporary
// inside a co_await expression.
qh_http::Request get(std::string url) {
  qh_http::Request r;
  r.url = std::move(url);
  return r;
}

// The redirect tests rest on this policy: cdn.trusted.test falls under the listed domain, while
// evil.example and pictures.example do not.
const qh_security::TrustPolicy kTrust{{"trusted.test"}, "api.trusted.test"};

// Members are destroyed in reverse order, so the runtime, declared first, outlives the server and
// the verifier. m_dir is initialised from m_scratch and has to stay below it.
class ClientTest : public ::testing::Test {
 protected:
  // The leaf leaves out wrong.trusted.test although config() resolves that name, so a request to
  // it reaches the server and fails on the name alone. With the system store switched off, the
  // roots installed on the machine cannot change a result.
  void SetUp() override {
    m_server = std::make_unique<qh_testkit::HttpsServer>(qh_testkit::ServerOptions{
        .cert = m_ca.issue({.dns = {"localhost", "cdn.trusted.test", "pictures.example"}, .ips = {"127.0.0.1"}})});
    auto verifier = make_web_pki_verifier({m_ca.write_pem(m_dir / "ca.pem")}, false);
    ASSERT_TRUE(verifier) << verifier.error();
    m_verifier = *verifier;
  }

  // The resolve entries have curl's host:port:address form and carry the port of the current
  // m_server. A test that replaces the server must do so before it calls this or client(), or the
  // names lead to the old port.
  ClientConfig config(RedirectPolicy redirects = RedirectPolicy::Follow) {
    return ClientConfig{
        .user_agent = "Quendarholm-Launcher/2.0.0",
        .connect_timeout = 2s,
        .redirects = redirects,
        .trust = kTrust,
        .verifier = m_verifier,
        .resolve = {"cdn.trusted.test:" + std::to_string(m_server->port()) + ":127.0.0.1",
                    "wrong.trusted.test:" + std::to_string(m_server->port()) + ":127.0.0.1",
                    "pictures.example:" + std::to_string(m_server->port()) + ":127.0.0.1"},
    };
  }
  std::shared_ptr<HttpClient> client(RedirectPolicy redirects = RedirectPolicy::Follow) {
    return HttpClient::create(config(redirects));
  }

  // Sends and reads the whole body.
  struct Fetched {
    std::uint16_t status = 0;
    std::string body;
    std::string url;
  };
  // Blocks the test's thread until the body is whole or something fails. The head limit covers the
  // send; the chunk limit is handed to read_all, which also gets a cap of 1 GiB (1u << 30). A
  // failure of either step comes back as the same HttpError type, so tests tell them apart by
  // kind.
  std::expected<Fetched, HttpError> fetch(const std::shared_ptr<HttpClient>& c, qh_http::Request req,
                                          std::chrono::milliseconds head = 5s, std::chrono::milliseconds chunk = 5s) {
    return m_rt.block_on([](auto cl, auto rq, auto hd, auto ck) -> asio::awaitable<std::expected<Fetched, HttpError>> {
      auto resp = co_await cl->send(std::move(rq), hd);
      if (!resp) co_return std::unexpected(resp.error());
      auto body = co_await resp->read_all(ck, 1u << 30);
      if (!body) co_return std::unexpected(body.error());
      co_return Fetched{resp->status(), std::move(*body), resp->url()};
    }(c, std::move(req), head, chunk));
  }

  qh_rt::Runtime m_rt;
  qh_testkit::TestCa m_ca = qh_testkit::TestCa::create("Client Test Root");
  std::unique_ptr<qh_testkit::HttpsServer> m_server;
  std::shared_ptr<const CertVerifier> m_verifier;
  qh_testkit::ScratchDir m_scratch{"qh-http-test"};
  std::filesystem::path m_dir = m_scratch.path();
};

TEST_F(ClientTest, GetsOverTlsAndReusesTheConnection) {
  m_server->set_handler([](const Request& r) {
    auto reply = Reply::text(200, "body of " + r.target);
    reply.headers.emplace_back("X-Test", "yes");
    return reply;
  });
  auto http = client();
  // The requests run strictly one after another, and each body is read to its end before the next
  // request starts. One connection is therefore enough for all five, and a second accept would
  // mean that the first was not reused.
  for (int i = 0; i < 5; ++i) {
    auto got = fetch(http, {.url = m_server->url("/n" + std::to_string(i), "cdn.trusted.test"),
                         .headers = {{"Accept", "application/json"}}});
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "body of /n" + std::to_string(i));
  }
  EXPECT_EQ(m_server->connections_accepted(), 1u);
  auto requests = m_server->requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].header("User-Agent"), "Quendarholm-Launcher/2.0.0");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

// Transfers borrow their curl handle from the client's core and give it back at the end, and the
// Transfer constructor sets no method option for a GET. A NOBODY or CUSTOMREQUEST left on a reused
// handle would show up here as a missing body or a wrong method.
TEST_F(ClientTest, ARequestCarriesNothingOfTheRequestsBeforeIt) {
  // Requests one after another on one client, each unlike the one before: none may
  // inherit the method, body or headers of an earlier one.
  m_server->set_handler([](const Request& r) { return Reply::text(200, "got " + r.method + " " + r.target); });
  auto http = client();
  struct Case {
    const char* name;
    Method method;
    std::string body;
    Headers headers;
    Headers secret_headers;
    const char* want_body;  // what the client reads back
  } cases[] = {
      {"a POST with a body and headers", Method::Post, "form=1", {{"X-One", "1"}}, {{"X-Token", "t0ken"}}, "got POST /r0"},
      {"a plain GET after it", Method::Get, "", {}, {}, "got GET /r1"},
      {"a HEAD", Method::Head, "", {{"X-Two", "2"}}, {}, ""},
      {"a GET after the HEAD gets its body", Method::Get, "", {}, {}, "got GET /r3"},
      {"a DELETE", Method::Delete, "", {}, {}, "got DELETE /r4"},
      {"a GET after the DELETE", Method::Get, "", {}, {}, "got GET /r5"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied per case, so that the single entry expected below is this case's request.
    m_server->clear_log();
    // The running number ties a reply to its case: the HEAD is /r2, so the GET after it must read
    // back "got GET /r3", not a leftover of an earlier reply.
    qh_http::Request request = get(m_server->url("/r" + std::to_string(n++), "cdn.trusted.test"));
    request.method = c.method;
    request.body = c.body;
    request.headers = c.headers;
    request.secret_headers = c.secret_headers;
    auto got = fetch(http, std::move(request));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->body, c.want_body);
    const auto log = m_server->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, std::string(method_name(c.method)));
    EXPECT_EQ(log[0].body, c.body);
    // All three names are looked up in each case, not just those the case sets. X-Token, for
    // example, is sent by the first case alone, so its presence in the second would be a header
    // carried over.
    for (const char* name : {"X-One", "X-Two", "X-Token"}) {
      SCOPED_TRACE(name);
      bool sent = false;
      for (const auto& h : c.headers) sent = sent || h.first == name;
      for (const auto& h : c.secret_headers) sent = sent || h.first == name;
      EXPECT_EQ(log[0].header(name).has_value(), sent);
    }
  }
}

TEST_F(ClientTest, ManyTransfersRunAtOnce) {
  m_server->set_handler([](const Request& r) {
    auto reply = Reply::generated(100'000);
    // Holding back the heads for 20 ms keeps the transfers open side by side instead of letting
    // early ones finish before later ones start.
    reply.head_delay = 20ms;
    (void)r;
    return reply;
  });
  // Two dozen TLS handshakes at once take their time on a busy machine under a
  // sanitizer: what is checked here is that every transfer ends whole, not how fast.
  ClientConfig patient = config();
  patient.connect_timeout = 60s;
  auto http = HttpClient::create(patient);
  auto failures = m_rt.block_on([](auto c, std::string base) -> asio::awaitable<std::vector<std::string>> {
    qh_rt::TaskSet<std::string> set(co_await asio::this_coro::executor);
    for (int i = 0; i < 24; ++i) {
      // The lambda captures nothing on purpose: its arguments are copied into the coroutine's
      // frame. A capture would live in the temporary lambda object, which is gone after this
      // statement while the task still runs.
      set.spawn([](auto cl, std::string url) -> asio::awaitable<std::string> {
        auto resp = co_await cl->send(get(url), 60s);
        if (!resp) co_return "send: " + resp.error().message;
        auto body = co_await resp->read_all(60s, 1u << 20);
        if (!body) co_return "body: " + body.error().message;
        if (body->size() != 100'000) co_return "body of " + std::to_string(body->size()) + " bytes";
        // The expected value depends on the position, so a lost, repeated or misplaced piece is
        // found even when the length is right.
        for (std::size_t k = 0; k < body->size(); ++k)
          if (static_cast<unsigned char>((*body)[k]) != qh_testkit::body_byte(k)) co_return "byte " + std::to_string(k);
        co_return "";
      }(c, base));
    }
    std::vector<std::string> failed;
    int ended = 0;
    // The loop ends when the set has no task left. An empty inner optional stands for a task that
    // ended without a result, an empty string for a transfer that went well, and other text for
    // what failed.
    while (auto done = co_await set.join_next()) {
      ++ended;
      if (!*done) failed.push_back("the transfer's task was lost");
      else if (!(*done)->empty()) failed.push_back(**done);
    }
    // Catches tasks that vanish without being reported by join_next, which the list of failures
    // alone would not show.
    if (ended != 24) failed.push_back(std::to_string(ended) + " transfers ended");
    co_return failed;
  }(http, m_server->url("/big")));
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST_F(ClientTest, TransfersInFlightKeepTheirConnectionsAcrossBursts) {
  // Replaces the fixture's server before client() is called, because the resolve entries take
  // their port from m_server at that moment.
  m_server = std::make_unique<qh_testkit::HttpsServer>(qh_testkit::ServerOptions{
      .cert = m_ca.issue({.dns = {"localhost", "cdn.trusted.test"}, .ips = {"127.0.0.1"}}), .threads = 2});
  m_server->set_handler([](const Request&) { return Reply::text(200, std::string(512, 'x')); });
  auto http = client();
  constexpr int kInFlight = 8, kRequests = 2000;
  auto ok = m_rt.block_on([](auto c, std::string url) -> asio::awaitable<int> {
    qh_rt::TaskSet<int> set(co_await asio::this_coro::executor);
    for (int worker = 0; worker < kInFlight; ++worker) {
      set.spawn([](auto cl, std::string u) -> asio::awaitable<int> {
        int done = 0;
        // 2000 requests over 8 workers make 250 for each, sent one after another, so no more than
        // 8 are in flight.
        for (int i = 0; i < kRequests / kInFlight; ++i) {
          auto resp = co_await cl->send(get(u), 5s);
          // A failed send ends this worker with the count so far, which leaves the total below
          // kRequests and fails the test.
          if (!resp) co_return done;
          auto body = co_await resp->read_all(5s, 4096);
          if (body && body->size() == 512) ++done;
        }
        co_return done;
      }(c, url));
    }
    int total = 0;
    while (auto done = co_await set.join_next())
      if (*done) total += **done;
    co_return total;
  }(http, m_server->url("/small", "cdn.trusted.test")));
  EXPECT_EQ(ok, kRequests);
  // One connection per worker is the ceiling. If connections were closed between two requests
  // instead of being kept, the count would climb towards the number of requests.
  EXPECT_LE(m_server->connections_accepted(), static_cast<std::uint64_t>(kInFlight));
}

TEST_F(ClientTest, HeadAndChunkTimeOuts) {
  m_server->set_handler([](const Request& r) {
    if (r.target == "/slow-head") {
      auto reply = Reply::text(200, "late");
      reply.head_delay = 2s;
      return reply;
    }
    if (r.target == "/stall") {
      auto reply = Reply::generated(10'000);
      // 1000 of the 10,000 announced bytes arrive and then nothing more, so the head succeeds and
      // only a wait for the body can run out.
      reply.stall_after = 1000;
      return reply;
    }
    // /trickle: 1000 bytes every 40 ms; /long-trickle goes on for longer than
    // one chunk time-out, each piece well within it.
    auto reply = Reply::generated(r.target == "/long-trickle" ? 12'000 : 4000);
    reply.trickle_bytes = 1000;
    reply.trickle_interval = 40ms;
    return reply;
  });
  auto http = client();
  const auto start = std::chrono::steady_clock::now();
  auto head = fetch(http, {.url = m_server->url("/slow-head")}, 150ms);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, HttpErrorKind::HeadTimeout);
  // The server would answer after 2 s; ending before 1.5 s shows that the 150 ms limit ended the
  // wait, not the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);

  // The 1000 bytes before the stall do not turn this into a success: read_all returns the error of
  // the wait that ran out.
  auto stall = fetch(http, {.url = m_server->url("/stall")}, 5s, 150ms);
  ASSERT_FALSE(stall);
  EXPECT_EQ(stall.error().kind, HttpErrorKind::BodyTimeout);

  auto trickle = fetch(http, {.url = m_server->url("/trickle")}, 5s, 1s);
  ASSERT_TRUE(trickle) << trickle.error().message;
  EXPECT_EQ(trickle->body.size(), 4000u);

  // The time-out counts from each wait, not from the first.
  auto long_trickle = fetch(http, {.url = m_server->url("/long-trickle")}, 5s, 300ms);
  // Twelve pieces of 1000 bytes have eleven gaps of 40 ms between them, at least 440 ms in all.
  // That exceeds the 300 ms limit, which a deadline fixed at the first wait would not survive.
  ASSERT_TRUE(long_trickle) << long_trickle.error().message;
  EXPECT_EQ(long_trickle->body.size(), 12'000u);
}

TEST_F(ClientTest, TellsConnectionFailuresApart) {
  // A port that nobody listens on: bind, note, close.
  std::uint16_t dead_port = 0;
  {
    // The server lives only to be given a free port. Leaving the block destroys it, and a
    // connection to that port is then refused.
    qh_testkit::HttpsServer gone({.plain_http = true});
    dead_port = gone.port();
  }
  auto http = client();
  auto refused = fetch(http, {.url = "http://127.0.0.1:" + std::to_string(dead_port) + "/"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Connect);
  EXPECT_TRUE(refused.error().is_connect());

  // A server whose certificate comes from a CA we do not trust.
  auto other_ca = qh_testkit::TestCa::create("Other Root");
  qh_testkit::HttpsServer stranger({.cert = other_ca.issue({.dns = {"localhost"}, .ips = {"127.0.0.1"}})});
  stranger.set_handler([](const Request&) { return Reply::text(200, "x"); });
  auto untrusted = fetch(http, {.url = stranger.url("/")});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, HttpErrorKind::Tls);
  EXPECT_TRUE(untrusted.error().is_connect());
  // The path of this error: WebPkiVerifier returns Rejected, on_verify_chain stores it on the
  // transfer, and Transfer::error_for attaches it and sets the kind to Tls whatever code curl
  // reported.
  ASSERT_TRUE(untrusted.error().cert);
  EXPECT_EQ(untrusted.error().cert->kind, CertError::Kind::Rejected);
  // The certificate is checked during the handshake, so a refused server must not have seen a
  // request.
  EXPECT_EQ(stranger.request_count(), 0u);

  // The name does not match the certificate.
  auto wrong_name = fetch(http, {.url = m_server->url("/", "wrong.trusted.test")});
  // The name resolves to the fixture's server and the chain leads to the trusted CA. Only the host
  // check is left to fail, since the certificate does not list wrong.trusted.test.
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_name.error().kind, HttpErrorKind::Tls);
  ASSERT_TRUE(wrong_name.error().cert);
  EXPECT_EQ(wrong_name.error().cert->kind, CertError::Kind::Rejected);

  // The host is named only in the subject CN: refused, as is an IP named only there.
  struct {
    const char* name;
    qh_testkit::LeafOptions leaf;
    std::string host;
  } cn_only[] = {
      {"host name in the CN only",
       {.dns = {"cdn.trusted.test"}, .alt_names = qh_testkit::AltNames::Omit},
       "cdn.trusted.test"},
      {"address in the CN only", {.ips = {"127.0.0.1"}, .alt_names = qh_testkit::AltNames::Omit}, "127.0.0.1"},
  };
  // Both leaves come from the trusted CA, so the missing alternative names are the only reason to
  // refuse them. The two hosts take the verifier's two branches, one for a DNS name and one for an
  // IP address.
  for (auto& c : cn_only) {
    SCOPED_TRACE(c.name);
    qh_testkit::HttpsServer cn_server({.cert = m_ca.issue(c.leaf)});
    cn_server.set_handler([](const Request&) { return Reply::text(200, "x"); });
    auto cfg = config();
    cfg.resolve = {"cdn.trusted.test:" + std::to_string(cn_server.port()) + ":127.0.0.1"};
    auto cn_got = fetch(HttpClient::create(cfg), {.url = cn_server.url("/", c.host)});
    ASSERT_FALSE(cn_got);
    EXPECT_EQ(cn_got.error().kind, HttpErrorKind::Tls);
    ASSERT_TRUE(cn_got.error().cert);
    EXPECT_EQ(cn_got.error().cert->kind, CertError::Kind::Rejected);
    EXPECT_EQ(cn_server.request_count(), 0u);
  }
}

// The system's roots are looked up in a folder named by subject hash, read when a
// chain needs an issuer; extra root files still add to them.
TEST_F(ClientTest, VerifiesThroughTheHashedRootFolder) {
  const auto roots = m_dir / "roots";
  m_ca.write_hashed(roots);
  auto other_ca = qh_testkit::TestCa::create("Other Root");
  // Same subject (so the same file name in the folder), another key.
  auto impostor_ca = qh_testkit::TestCa::create("Client Test Root");
  qh_testkit::HttpsServer other({.cert = other_ca.issue({.dns = {"localhost"}, .ips = {"127.0.0.1"}})});
  // A lookup by subject finds the genuine root for this leaf too, as the names are equal. What
  // must fail is the signature, made with a key that root does not have.
  qh_testkit::HttpsServer impostor({.cert = impostor_ca.issue({.dns = {"localhost"}, .ips = {"127.0.0.1"}})});
  m_server->set_handler([](const Request&) { return Reply::text(200, "ours"); });
  other.set_handler([](const Request&) { return Reply::text(200, "other"); });
  impostor.set_handler([](const Request&) { return Reply::text(200, "impostor"); });
  const auto other_pem = other_ca.write_pem(m_dir / "other.pem");

  struct {
    const char* name;
    std::vector<std::filesystem::path> extra_roots;
    qh_testkit::HttpsServer* server;
    std::optional<std::string> body;  // nullopt: refused
  } cases[] = {
      {"root in the folder", {}, m_server.get(), "ours"},
      {"root nowhere", {}, &other, std::nullopt},
      {"same issuer name, another key", {}, &impostor, std::nullopt},
      {"root in an extra file", {other_pem}, &other, "other"},
      {"folder beside an extra file", {other_pem}, m_server.get(), "ours"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With a folder given, add_system_roots reads that folder and ignores SSL_CERT_FILE, so roots
    // of the machine stay out of the result. It also means a new store for each case instead of
    // the process-wide shared verifier.
    auto verifier = make_web_pki_verifier(c.extra_roots, true, roots);
    ASSERT_TRUE(verifier) << verifier.error();
    auto cfg = config();
    cfg.verifier = *verifier;
    auto got = fetch(HttpClient::create(cfg), get(c.server->url("/")));
    if (c.body) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->body, *c.body);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, HttpErrorKind::Tls);
      ASSERT_TRUE(got.error().cert);
      // Rejected, not BadEncoding: the certificate could be parsed and was turned down by the
      // chain check.
      EXPECT_EQ(got.error().cert->kind, CertError::Kind::Rejected);
    }
  }
  EXPECT_EQ(impostor.request_count(), 0u);
}

TEST_F(ClientTest, BodyBrokenOffIsAReceiveError) {
  m_server->set_handler([](const Request&) {
    auto reply = Reply::generated(1'000'000);
    reply.stall_after = 300'000;
    // The server waits 100 ms before the reset, which gives the client time to take in what was
    // already sent.
    reply.stall_for = 100ms;
    reply.reset_after = 300'000;
    return reply;
  });
  auto http = client();
  std::size_t received = 0;
  // The count goes out by reference because the result holds only the error when the body breaks
  // off. block_on does not return before the coroutine has ended, so the referenced variable
  // outlives it.
  auto result = m_rt.block_on([](auto c, std::string url, std::size_t& got) -> asio::awaitable<std::expected<void, HttpError>> {
    auto resp = co_await c->send(get(url), 5s);
    if (!resp) co_return std::unexpected(resp.error());
    for (;;) {
      auto chunk = co_await resp->next_chunk(5s);
      if (!chunk) co_return std::unexpected(chunk.error());
      // next_chunk has three outcomes: an error, an empty optional for the regular end of the
      // body, or a chunk. Reaching the regular end here would make the test fail.
      if (!*chunk) co_return std::expected<void, HttpError>{};
      got += (*chunk)->size();
    }
  }(http, m_server->url("/"), received));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Receive);
  EXPECT_FALSE(result.error().is_connect());
  // An upper bound only, since a reset can discard bytes that were sent but not yet read. The next
  // test closes the connection without a reset and can demand the exact number.
  EXPECT_LE(received, 300'000u);
}

// The connection breaks after part of the body, before the consumer has even
// looked at the head: it still gets the head, every byte that came and then the
// failure, as a consumer that was there all along does (a download keeps those
// bytes to resume from).
TEST_F(ClientTest, ABodyBrokenOffBeforeTheConsumerLooksStillGivesItsHeadAndBytes) {
  m_server->set_handler([](const Request&) {
    auto reply = Reply::generated(1'000'000);
    reply.end_after = 300'000;
    return reply;
  });
  auto http = client();
  asio::io_context consumer;  // run by this thread only when the transfer is over
  std::optional<std::uint16_t> status;
  std::size_t received = 0;
  std::optional<HttpError> failure;
  bool ended = false;
  // This coroutine lambda captures by reference, so both the lambda object and the locals must
  // live until consumer.run() returns. That is why it is a named variable and not a temporary in
  // the co_spawn call.
  auto read = [&]() -> asio::awaitable<void> {
    auto resp = co_await http->send(get(m_server->url("/")), 30s);
    if (!resp) {
      failure = resp.error();
      co_return;
    }
    status = resp->status();
    for (;;) {
      auto chunk = co_await resp->next_chunk(30s);
      if (!chunk) {
        failure = chunk.error();
        co_return;
      }
      if (!*chunk) break;
      received += (*chunk)->size();
    }
    ended = true;
  };
  asio::co_spawn(consumer, read(), asio::detached);
  consumer.poll();  // the request goes out; the head is awaited
  // Waits up to 30 s (6000 times 5 ms) for the server to end the connection. The consumer's
  // context is not run meanwhile, so the network thread stores head, bytes and failure with nobody
  // taking them.
  for (int i = 0; i < 6000 && m_server->connections_ended() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(m_server->connections_ended(), 1u);
  // Now the consumer catches up. wait_head looks at m_head_done before m_error, and
  // take_chunk_locked hands out the buffered bytes before the error, which gives the order head,
  // 300,000 bytes, failure.
  consumer.run();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(received, 300'000u);
  EXPECT_FALSE(ended);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, HttpErrorKind::Receive) << failure->message;
}

TEST_F(ClientTest, FollowsRedirectsThatPassThePolicy) {
  qh_testkit::HttpsServer plain({.plain_http = true});
  plain.set_handler([](const Request& r) { return Reply::text(200, "plain " + r.method + " " + r.body); });
  // http to the loopback host passes the policy for a first request, never for a hop.
  const std::string other = plain.url("/landing");
  // Requests start at a host inside the trusted domain, so relative redirects stay on a trusted
  // origin and only the target of the other hops can be the reason for a refusal.
  const std::string cdn = m_server->url("", "cdn.trusted.test");
  m_server->set_handler([&](const Request& r) {
    const std::string& t = r.target;
    if (t == "/same") return Reply::redirect(302, "/final");
    if (t == "/final") return Reply::text(200, "final " + r.method + " " + r.body);
    if (t == "/other") return Reply::redirect(301, other);
    if (t == "/insecure") return Reply::redirect(302, "http://cdn.trusted.test/x");
    if (t == "/untrusted") return Reply::redirect(302, "https://evil.example/x");
    if (t == "/post307") return Reply::redirect(307, "/final");
    if (t == "/post307-other") return Reply::redirect(307, other);
    if (t == "/post302") return Reply::redirect(302, "/final");
    // Each reply lowers the number by one until /loop0 answers 200, so /loopN costs exactly N
    // hops: /loop20 is the last that passes, /loop21 is one too many.
    if (t.starts_with("/loop")) {
      int n = std::stoi(t.substr(5));
      return n == 0 ? Reply::text(200, "end") : Reply::redirect(302, "/loop" + std::to_string(n - 1));
    }
    return Reply::text(404, "");
  });
  auto http = client();
  struct Case {
    const char* name;
    Method method;
    std::string path;
    std::optional<std::string> body;  // nullopt: refused
    // Read only for cases without a body; the others leave the default.
    HttpErrorKind kind = HttpErrorKind::Other;
  } cases[] = {
      {"same host", Method::Get, "/same", "final GET "},
      {"another host over plain http on loopback", Method::Get, "/other", std::nullopt, HttpErrorKind::RedirectRefused},
      {"to http", Method::Get, "/insecure", std::nullopt, HttpErrorKind::RedirectRefused},
      {"untrusted host", Method::Get, "/untrusted", std::nullopt, HttpErrorKind::RedirectRefused},
      {"307 keeps the POST body", Method::Post, "/post307", "final POST data"},
      {"307 to another host", Method::Post, "/post307-other", std::nullopt, HttpErrorKind::RedirectRefused},
      {"302 turns POST into GET", Method::Post, "/post302", "final GET "},
      {"twenty hops", Method::Get, "/loop20", "end"},
      {"twenty-one hops", Method::Get, "/loop21", std::nullopt, HttpErrorKind::TooManyRedirects},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Cleared so that the check for zero requests below covers this case alone: a refused hop must
    // not even reach its target.
    plain.clear_log();
    auto got = fetch(http, {.method = k.method, .url = cdn + k.path, .body = k.method == Method::Post ? "data" : ""});
    if (k.body) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->status, 200);
      // The handler appends the body it received after the method. "final GET " with nothing
      // behind the space therefore also proves that the POST data was dropped on a 302.
      EXPECT_EQ(got->body, *k.body);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, k.kind) << got.error().message;
      EXPECT_EQ(plain.request_count(), 0u);
    }
  }
  auto to_loopback = fetch(http, {.url = cdn + "/other"});
  ASSERT_FALSE(to_loopback);
  // The two refusals of plain http differ in wording: the loopback target gets this message, the
  // http address of the trusted host the one checked further down.
  EXPECT_EQ(to_loopback.error().message, "redirect to a non-https address: " + other);
  // Opened directly, the loopback address is still allowed.
  auto direct = fetch(http, {.url = other});
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->body, "plain GET ");

  auto refused = fetch(http, {.url = cdn + "/insecure"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Отказ в загрузке по небезопасному протоколу http:: http://cdn.trusted.test/x");

  auto none = fetch(client(RedirectPolicy::None), {.url = cdn + "/same"});
  // Without following, a redirect is an ordinary response and not an error; the caller sees the
  // 302 itself.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 302);
}

TEST_F(ClientTest, AnHttpsOnlyRequestFollowsAnyHttpsHostButNeverPlainHttp) {
  qh_testkit::HttpsServer plain({.plain_http = true});
  plain.set_handler([](const Request&) { return Reply::text(200, "plain"); });
  // This name resolves to the same server and is listed in its certificate, so nothing but the
  // trust policy can keep a client away from it.
  const std::string untrusted = m_server->url("/final", "pictures.example");  // outside the trusted domains
  m_server->set_handler([&](const Request& r) {
    const std::string& t = r.target;
    if (t == "/final") return Reply::text(200, "final");
    if (t == "/untrusted") return Reply::redirect(302, untrusted);
    if (t == "/to-http") return Reply::redirect(302, plain.url("/x"));
    if (t == "/to-http-loopback-name") return Reply::redirect(302, "http://127.0.0.1:" + std::to_string(plain.port()) + "/x");
    if (t.starts_with("/loop")) {
      int n = std::stoi(t.substr(5));
      // Unlike the loop of the previous test, /loop0 redirects once more, to the untrusted host.
      // /loop19 therefore takes 20 hops and /loop20 takes 21.
      return n == 0 ? Reply::redirect(302, untrusted) : Reply::redirect(302, "/loop" + std::to_string(n - 1));
    }
    return Reply::text(404, "");
  });
  auto http = client();
  auto https_only = [](std::string url) {
    qh_http::Request r = get(std::move(url));
    // The rule is set on the request, so the same client can serve requests under either check, as
    // the end of this test does.
    r.redirect_check = RedirectCheck::HttpsOnly;
    return r;
  };
  const struct {
    const char* name;
    std::string path;
    std::optional<std::string> body;  // nullopt: refused
    HttpErrorKind kind = HttpErrorKind::Other;
  } cases[] = {
      {"untrusted https host", "/untrusted", "final"},
      {"plain http", "/to-http", std::nullopt, HttpErrorKind::RedirectRefused},
      {"plain http to the loopback address", "/to-http-loopback-name", std::nullopt, HttpErrorKind::RedirectRefused},
      {"twenty hops", "/loop19", "final"},
      {"twenty-one hops", "/loop20", std::nullopt, HttpErrorKind::TooManyRedirects},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto got = fetch(http, https_only(m_server->url(k.path)));
    if (k.body) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->body, *k.body);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, k.kind) << got.error().message;
    }
  }
  EXPECT_EQ(plain.request_count(), 0u);

  // Other requests keep the client's rule: the untrusted host is refused, and no
  // hop leaves https, not even for the loopback address.
  auto refused = fetch(http, get(m_server->url("/untrusted")));
  // The very path that succeeded above is refused without HttpsOnly, on the same client: the
  // looser check did not stick to it.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::RedirectRefused);
  auto to_http = fetch(http, get(m_server->url("/to-http")));
  ASSERT_FALSE(to_http);
  EXPECT_EQ(to_http.error().kind, HttpErrorKind::RedirectRefused);
  EXPECT_EQ(plain.request_count(), 0u);
}

TEST_F(ClientTest, ARedirectToAnotherOriginDropsTheSecretHeaders) {
  qh_testkit::HttpsServer plain({.plain_http = true});
  plain.set_handler([](const Request&) { return Reply::text(200, "landed"); });
  m_server->set_handler([&](const Request& r) {
    if (r.target == "/same") return Reply::redirect(302, "/landing");
    if (r.target == "/other") return Reply::redirect(302, plain.url("/landing"));
    // Same server and port, but the host changes from cdn.trusted.test to 127.0.0.1. That alone
    // makes it another origin, and both names are covered by the certificate.
    if (r.target == "/other-port") return Reply::redirect(302, m_server->url("/landing", "127.0.0.1"));
    return Reply::text(200, "landed");
  });
  auto http = client();
  struct {
    const char* name;
    std::string path;
    const qh_testkit::HttpsServer* lands_on;
    bool secrets_kept;
  } cases[] = {
      {"same origin", "/same", m_server.get(), true},
      {"same server by another host name", "/other-port", m_server.get(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_server->clear_log();
    plain.clear_log();
    qh_http::Request request = get(m_server->url(c.path, "cdn.trusted.test"));
    // Authorization, Cookie and Proxy-Authorization are passed as ordinary headers here, yet they
    // must be dropped across origins just like those in secret_headers. Only Accept is expected to
    // follow in both cases.
    request.headers = {
        {"Accept", "text/plain"}, {"Authorization", "Bearer a"}, {"Cookie", "c=1"}, {"Proxy-Authorization", "Basic cA=="}};
    request.secret_headers = {{"X-Launch-Token", "t0ken"}, {"X-Registration", "r3g"}};
    auto got = fetch(http, std::move(request));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->body, "landed");
    auto log = c.lands_on->requests();
    ASSERT_FALSE(log.empty());
    // Both hops end up in the log of the same server: the last entry is the landing, the first the
    // request that was redirected.
    const auto& landing = log.back();
    EXPECT_EQ(landing.target, "/landing");
    EXPECT_EQ(landing.header("Accept"), "text/plain");  // ordinary headers follow
    for (const char* secret : {"Authorization", "Cookie", "Proxy-Authorization", "X-Launch-Token", "X-Registration"}) {
      SCOPED_TRACE(secret);
      EXPECT_EQ(landing.header(secret).has_value(), c.secrets_kept);
    }
    // The first hop always carries them.
    auto first = m_server->requests().front();
    EXPECT_EQ(first.header("X-Launch-Token"), "t0ken");
  }
}

TEST_F(ClientTest, PausesASlowConsumerAndLosesNothing) {
  // 24 MiB against a threshold of 256 KiB: the body is 96 times what may pile up, so a slow
  // consumer cannot be served without pausing.
  constexpr std::size_t kSize = 24u << 20;
  m_server->set_handler([](const Request&) { return Reply::generated(kSize); });
  auto cfg = config();
  cfg.pause_threshold = 256 * 1024;
  auto http = HttpClient::create(cfg);
  auto result = m_rt.block_on([](auto c, std::string url) -> asio::awaitable<std::pair<std::size_t, std::size_t>> {
    auto resp = co_await c->send(get(url), 5s);
    std::size_t total = 0, largest = 0, bad = 0;
    if (!resp) co_return std::pair{total, largest};
    for (int i = 0;; ++i) {
      if (i % 8 == 0) co_await qh_rt::sleep(5ms);  // a slow consumer
      auto chunk = co_await resp->next_chunk(5s);
      if (!chunk || !*chunk) break;
      // Samples the first byte of a chunk and then one in 4099. total + k is the position in the
      // whole body, so a piece lost or repeated between chunks shifts the samples and is noticed.
      for (std::size_t k = 0; k < (*chunk)->size(); k += 4099)
        if (static_cast<unsigned char>((**chunk)[k]) != qh_testkit::body_byte(total + k)) ++bad;
      total += (*chunk)->size();
      largest = std::max(largest, (*chunk)->size());
      // Comes last because it empties the chunk, whose size and bytes are needed above. Recycling
      // only every second one mixes returned buffers with fresh ones.
      if (i % 2 == 0) resp->recycle(std::move(**chunk));  // reused buffers keep the bytes right
    }
    // A wrong byte turns the total into 0, so the comparison with kSize covers content and length
    // at once.
    co_return std::pair{bad == 0 ? total : 0, largest};
  }(http, m_server->url("/")));
  EXPECT_EQ(result.first, kSize);
  // Buffered data stays near the threshold: one more receive buffer at most.
  EXPECT_LE(result.second, 256u * 1024 + 512 * 1024);
}

// A consumer that gathers the body (a file being written) is woken once for a head
// and a small body; whatever arrives, it gets the head, every byte in order, and a
// stalled body still ends in the body time-out.
TEST_F(ClientTest, AGatheringConsumerGetsHeadAndBodyWhole) {
  m_server->set_handler([](const Request& r) {
    if (r.target == "/stall") {
      auto reply = Reply::generated(10'000);
      reply.stall_after = 1000;
      return reply;
    }
    // The target is the body's size: "/5000" gives 5000 bytes, "/0" an empty body.
    return Reply::generated(std::stoul(r.target.substr(1)));
  });
  struct Case {
    std::string target;
    std::size_t size;
    bool stalls;
  };
  const Case cases[] = {{"/0", 0, false},          {"/5000", 5000, false},       {"/300000", 300'000, false},
                        {"/3000000", 3'000'000, false}, {"/stall", 1000, true}};
  auto http = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    struct Got {
      std::size_t size = 0, bad = 0;
      std::optional<HttpErrorKind> error;
    };
    auto got = m_rt.block_on([](auto cl, std::string url) -> asio::awaitable<std::expected<Got, HttpError>> {
      qh_http::Request request = get(url);
      // 256 KiB is 262,144 bytes. The cases lie on both sides of it: 5000 bytes end before the
      // gathered size is reached, 300,000 and 3,000,000 go beyond it, and the stalled 1000 neither
      // reach it nor end.
      request.gather_bytes = 256u << 10;
      auto resp = co_await cl->send(std::move(request), 2s);
      if (!resp) co_return std::unexpected(resp.error());
      Got g;
      for (;;) {
        // First takes what is there without suspending. An empty outer optional means nothing yet,
        // and only then is next_chunk awaited and its result put in the same variable, so both
        // ways share the handling below.
        auto chunk = resp->ready_chunk();
        if (!chunk) chunk.emplace(co_await resp->next_chunk(300ms));
        if (!*chunk) {
          // The error is kept beside the count instead of ending the coroutine with it, so the
          // stalled case can check that its 1000 bytes arrived before the time-out.
          g.error = chunk->error().kind;
          break;
        }
        if (!**chunk) break;
        for (std::size_t k = 0; k < (**chunk)->size(); ++k)
          if (static_cast<unsigned char>((***chunk)[k]) != qh_testkit::body_byte(g.size + k)) ++g.bad;
        g.size += (**chunk)->size();
      }
      co_return g;
    }(http, m_server->url(c.target)));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->size, c.size);
    EXPECT_EQ(got->bad, 0u);
    if (c.stalls) {
      EXPECT_EQ(got->error, HttpErrorKind::BodyTimeout);
    } else {
      EXPECT_FALSE(got->error.has_value());
    }
  }
}

TEST_F(ClientTest, CancelsAWaitAndDropsTheTransfer) {
  m_server->set_handler([](const Request& r) {
    auto reply = Reply::generated(10'000);
    if (r.target == "/late") reply.head_delay = 2s;
    reply.stall_after = 100;
    return reply;
  });
  auto http = client();
  auto head_race = m_rt.block_on([](auto c, std::string url) -> asio::awaitable<std::size_t> {
    // Index 1 means that the sleep won: the head is 2 s away, so the send is dropped while it
    // waits. The response does not exist yet at that point, and the transfer has to be given up
    // without one.
    auto raced = co_await qh_rt::first_of(c->send(get(url), 30s), qh_rt::sleep(50ms));
    co_return raced.index();
  }(http, m_server->url("/late")));
  EXPECT_EQ(head_race, 1u);
  const auto start = std::chrono::steady_clock::now();
  auto which = m_rt.block_on([](auto c, std::string url) -> asio::awaitable<int> {
    auto resp = co_await c->send(get(url), 5s);
    // Negative results mark a failure before the race, so that it is not mistaken for one of the
    // race's indices 0 and 1.
    if (!resp) co_return -1;
    auto first = co_await resp->next_chunk(5s);  // the 100 bytes before the stall
    if (!first || !*first) co_return -2;
    // The 100 bytes were taken above, so this wait has nothing to deliver and is cancelled in the
    // middle of the body by the sleep.
    auto raced = co_await qh_rt::first_of(resp->next_chunk(30s), qh_rt::sleep(50ms));
    co_return static_cast<int>(raced.index());
  }(http, m_server->url("/")));
  EXPECT_EQ(which, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The client stays usable after the dropped transfer.
  m_server->set_handler([](const Request&) { return Reply::text(200, "ok"); });
  auto again = fetch(http, {.url = m_server->url("/")});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "ok");
}

TEST_F(ClientTest, AConsumerThatStopsPullingPausesTheTransferUntilItPullsAgain) {
  constexpr std::size_t kSize = 8u << 20;
  m_server->set_handler([](const Request&) { return Reply::generated(kSize); });
  auto cfg = config();
  // With 16 KiB as threshold, Transfer wakes a waiting consumer at half of it, 8192 bytes, and
  // on_write pauses curl once 16,384 are buffered. The next chunk taken clears the pause and asks
  // the core to resume.
  cfg.pause_threshold = 16 * 1024;
  auto http = HttpClient::create(cfg);
  struct Seen {
    std::size_t total = 0, bad = 0, largest_after_pause = 0;
  };
  auto seen = m_rt.block_on([](auto c, std::string url) -> asio::awaitable<Seen> {
    Seen s;
    auto resp = co_await c->send(get(url), 5s);
    if (!resp) co_return s;
    for (int i = 0;; ++i) {
      // Long stops: the transfer pauses at the threshold and resumes when pulled.
      if (i == 1 || i == 40) co_await qh_rt::sleep(300ms);
      auto chunk = co_await resp->next_chunk(5s);
      if (!chunk || !*chunk) break;
      // Compares the first byte of a chunk and one in 1021 after it by position in the whole body,
      // so a piece dropped or delivered twice around a pause shows up.
      for (std::size_t k = 0; k < (*chunk)->size(); k += 1021)
        if (static_cast<unsigned char>((**chunk)[k]) != qh_testkit::body_byte(s.total + k)) ++s.bad;
      if (i == 2 || i == 41) s.largest_after_pause = std::max(s.largest_after_pause, (*chunk)->size());
      s.total += (*chunk)->size();
    }
    co_return s;
  }(http, m_server->url("/")));
  EXPECT_EQ(seen.total, kSize);
  EXPECT_EQ(seen.bad, 0u);
  // What piled up during a stop is the threshold and one receive buffer at most.
  EXPECT_GT(seen.largest_after_pause, 0u);
  EXPECT_LE(seen.largest_after_pause, 16u * 1024 + 512 * 1024);
}

TEST_F(ClientTest, ChunkWaitsOfOneResponseShareATimerWithoutEndingEarly) {
  // 100 bytes every 200 ms, then a stall.
  m_server->set_handler([](const Request&) {
    auto reply = Reply::generated(1'000);
    reply.trickle_bytes = 100;
    reply.trickle_interval = 200ms;
    // Four pieces of 100 bytes arrive, one for each of the first four waits; the fifth finds
    // nothing and must time out.
    reply.stall_after = 400;
    return reply;
  });
  auto http = client();
  struct Wait {
    std::chrono::milliseconds timeout;
    bool data;  // else the body time-out
  };
  // A short wait leaves the shared timer due early; the long waits after it must
  // ride over that expiry, and a short wait after a long one must still end on time.
  const Wait waits[] = {{5s, true}, {350ms, true}, {5s, true}, {5s, true}, {250ms, false}};
  auto outcomes = m_rt.block_on([](auto c, std::string url, std::vector<Wait> plan)
                                    -> asio::awaitable<std::vector<std::pair<int, std::chrono::nanoseconds>>> {
    std::vector<std::pair<int, std::chrono::nanoseconds>> out;
    auto resp = co_await c->send(get(url), 5s);
    if (!resp) co_return out;
    // Traced through wait_bell: the 350 ms wait pulls the timer's expiry forward. If its data
    // comes after 200 ms, the following 5 s wait keeps that expiry, is woken by it some 150 ms
    // later with no data, finds its own deadline still ahead and waits again. The final 250 ms
    // deadline lies before the expiry then set, so the timer is moved forward.
    for (const auto& w : plan) {
      const auto start = std::chrono::steady_clock::now();
      auto chunk = co_await resp->next_chunk(w.timeout);
      // Codes: 0 for the end of the body, 1 for data, 2 for the body time-out, 3 for another
      // error.
      const int kind = !chunk ? (chunk.error().kind == HttpErrorKind::BodyTimeout ? 2 : 3) : (*chunk ? 1 : 0);
      out.emplace_back(kind, std::chrono::steady_clock::now() - start);
    }
    co_return out;
  }(http, m_server->url("/"), std::vector<Wait>(std::begin(waits), std::end(waits))));
  ASSERT_EQ(outcomes.size(), std::size(waits));
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i].first, waits[i].data ? 1 : 2);
    if (!waits[i].data) {
      // Not early, and below 3 s not late either: an expiry left over from a 5 s wait would break
      // the upper bound.
      EXPECT_GE(outcomes[i].second, waits[i].timeout);
      EXPECT_LT(outcomes[i].second, 3s);
    }
  }
}

TEST_F(ClientTest, ShutdownCompletesOnceTheClientsTransfersAreGone) {
  m_server->set_handler([](const Request&) {
    auto reply = Reply::generated(10'000);
    reply.stall_after = 100;
    return reply;
  });
  // No transfer ever: at once.
  EXPECT_NO_THROW(m_rt.block_on(client()->shutdown()));

  auto http = client();
  // One response held, two dropped unfinished (their transfers are aborted).
  auto held = m_rt.block_on([](auto c, std::string url) -> asio::awaitable<std::optional<Response>> {
    for (int i = 0; i < 2; ++i) {
      // The response goes out of scope at the end of the iteration with its body unread, which is
      // what drops the transfer.
      auto dropped = co_await c->send(get(url), 5s);
      if (!dropped) co_return std::nullopt;
    }
    auto resp = co_await c->send(get(url), 5s);
    if (!resp) co_return std::nullopt;
    // Moving the response out keeps its transfer alive after the coroutine and block_on have
    // ended.
    co_return std::move(*resp);
  }(http, m_server->url("/")));
  ASSERT_TRUE(held);
  auto while_held = m_rt.block_on([](auto c) -> asio::awaitable<std::size_t> {
    // The sleep has to win: a shutdown that finished within 200 ms would have ignored the response
    // still held.
    auto raced = co_await qh_rt::first_of(c->shutdown(), qh_rt::sleep(200ms));
    co_return raced.index();
  }(http));
  EXPECT_EQ(while_held, 1u) << "shutdown completed while a response was still held";

  // The client may go while its shutdown waits; dropping the last response ends it.
  auto shutdown = http->shutdown();
  // Observes that the waiting shutdown does not own the client: the reset on the next line must
  // destroy it although the awaitable still exists.
  std::weak_ptr<HttpClient> client_gone = http;
  http.reset();
  EXPECT_TRUE(client_gone.expired());
  // The awaitable is moved into the coroutine as a parameter and so lives in its frame while the
  // task runs.
  auto done = m_rt.spawn([](asio::awaitable<void> wait) -> asio::awaitable<void> { co_await std::move(wait); }(
      std::move(shutdown)));
  held.reset();
  // Bounded to 10 s, so that a shutdown that does not complete fails the test instead of hanging
  // it. The inner result is checked as well, as the task itself could have been lost.
  auto joined = m_rt.block_on(qh_rt::with_timeout(done.join(), 10s));
  ASSERT_TRUE(joined) << "shutdown did not complete once the transfers were gone";
  EXPECT_TRUE(*joined);
}

// When the runtime goes, its context's shutdown closes the ConsumerGate, and ring_bell touches the
// consumer's timer only while that gate is open. The network thread can thus go on receiving for a
// moment after the consumers have been destroyed.
TEST_F(ClientTest, ARuntimeThatEndsWithRequestsInFlightLetsTheClientGo) {
  m_server->set_handler([](const Request& r) {
    auto reply = Reply::generated(10'000);
    if (r.target == "/late") {
      reply.head_delay = 2s;  // its sender waits for the head
    } else if (r.target == "/flows") {
      // Its body goes on arriving after the runtime has ended, each piece ringing
      // for a consumer that is gone.
      reply = Reply::generated(1'000'000);
      // 500 bytes every 5 ms stretch 1,000,000 bytes over about 10 s, far beyond the end of the
      // runtime.
      reply.trickle_bytes = 500;
      reply.trickle_interval = 5ms;
    } else {
      reply.stall_after = 100;  // the other waits for the body
    }
    return reply;
  });
  // The verifier serves as the probe: the client's configuration holds a reference to it, so once
  // the fixture's own is dropped, it expires only when the client's core has let go.
  std::weak_ptr<const CertVerifier> held_by_the_client = m_verifier;
  {
    qh_rt::Runtime rt;
    // Declared after the runtime and so destroyed before it; from then on only the copies in the
    // suspended coroutines hold the client.
    auto http = HttpClient::create(config());
    // Detached, so that nothing cancels them: they are still suspended when the
    // runtime ends, and are destroyed there without ever resuming.
    rt.spawn([](auto c, std::string url) -> asio::awaitable<void> {
        (void)co_await c->send(get(url), 30s);
      }(http, m_server->url("/late"))).detach();
    for (const char* target : {"/stalls", "/flows"}) {
      rt.spawn([](auto c, std::string url) -> asio::awaitable<void> {
          auto resp = co_await c->send(get(url), 30s);
          if (!resp) co_return;
          for (;;) {
            auto chunk = co_await resp->next_chunk(30s);
            if (!chunk || !*chunk) co_return;
          }
        }(http, m_server->url(target))).detach();
    }
    // Waits up to 5 s until all three requests have reached the server, so that the runtime does
    // not end before they are in flight.
    for (int i = 0; i < 500 && m_server->request_count() < 3; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(m_server->request_count(), 3u);
    std::this_thread::sleep_for(50ms);  // the heads of the bodies and their first bytes arrive
  }
  // The fixture's reference has to go first, or the probe could not expire whatever the client
  // does.
  m_verifier.reset();
  // The transfers are aborted on the network thread, soon after their consumers went.
  for (int i = 0; i < 500 && !held_by_the_client.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(held_by_the_client.expired()) << "a transfer and the client's core keep each other alive";
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_http
