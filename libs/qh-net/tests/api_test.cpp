#include "qh_net/api.hpp"

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "qh_net/setup.hpp"
#include "qh_rt/runtime.hpp"
#include "qh_rt/time.hpp"
#include "qh_testkit/https_server.hpp"

namespace qh_net::api {
namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_testkit::Reply;

constexpr const char* kApiHost = "api.quendarholm.test";

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto leaf = m_ca.issue({.dns = {kApiHost}});
    m_server = std::make_unique<qh_testkit::HttpsServer>(qh_testkit::ServerOptions{.cert = leaf});
    NetConfig cfg;
    cfg.api_base_url = std::string("https://") + kApiHost + ":" + std::to_string(m_server->port()) + "//";
    cfg.extra_root_files = {m_ca.write_pem(m_dir / "ca.pem")};
    cfg.use_system_roots = false;
    cfg.trust = {{"quendarholm.test"}, kApiHost};
    cfg.pins = {leaf.cert_pin(), {"", "", ""}};
    cfg.resolve = {std::string(kApiHost) + ":" + std::to_string(m_server->port()) + ":127.0.0.1"};
    cfg.connect_timeout = 2s;
    auto context = build_api_context(cfg);
    ASSERT_TRUE(context) << context.error();
    m_ctx = *context;
    m_ctx.body_chunk_timeout = 300ms;
  }

  // A deadline that a busy machine meets, unless the test is about it.
  std::expected<std::string, ApiError> get(std::string path, Duration timeout = 5s, Duration deadline = 60s) {
    return m_rt.block_on(get_bytes({timeout, deadline}, m_ctx, std::move(path)));
  }

  qh_rt::Runtime m_rt;
  qh_testkit::TestCa m_ca = qh_testkit::TestCa::create("Api Test Root");
  std::unique_ptr<qh_testkit::HttpsServer> m_server;
  ApiContext m_ctx;
  qh_testkit::ScratchDir m_scratch{"qh-net-api"};
  std::filesystem::path m_dir = m_scratch.path();
};

TEST(JoinUrl, NeverDoublesTheSlash) {
  for (const char* base : {"https://h", "https://h/", "https://h//"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(join_url(base, "/meta/client"), "https://h/meta/client");
  }
}

TEST(ApiErrorText, ShowsTheDisplayTexts) {
  struct {
    ApiError error;
    const char* text;
  } cases[] = {
      {{ApiError::Status{"Not Found", "gone", 404}}, "API request failed: 404 Not Found"},
      {{ApiError::Status{"", std::nullopt, 599}}, "API request failed: 599 "},
      {{ApiError::Timeout{5000}}, "Request timeout: Request timeout after 5000ms"},
      {{ApiError::Network{"fetch failed"}}, "Network error: fetch failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.text);
}

TEST_F(ApiTest, GetsTheBodyWithTheApiHeaders) {
  m_server->set_handler([](const qh_testkit::Request& r) { return Reply::text(200, "{\"path\":\"" + r.target + "\"}"); });
  auto body = get("/meta/client");
  ASSERT_TRUE(body) << to_string(body.error());
  EXPECT_EQ(*body, "{\"path\":\"/meta/client\"}");
  auto requests = m_server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[0].header("User-Agent"), "Quendarholm-Launcher/2.0.0");
}

TEST_F(ApiTest, RefusesFailedStatusesWithTheirTexts) {
  m_server->set_handler([](const qh_testkit::Request& r) {
    if (r.target == "/moved") return Reply::redirect(301, "/missing");
    if (r.target == "/missing") return Reply::text(404, "no such thing");
    if (r.target == "/odd") return Reply::text(599, "");
    return Reply::text(500, "bad \xFF byte");
  });
  struct {
    const char* path;
    std::uint16_t status;
    const char* body;
    const char* text;
  } cases[] = {
      {"/missing", 404, "no such thing", "API request failed: 404 Not Found"},
      {"/moved", 404, "no such thing", "API request failed: 404 Not Found"},
      {"/odd", 599, "", "API request failed: 599 "},
      {"/boom", 500, "bad \xEF\xBF\xBD byte", "API request failed: 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = get(c.path);
    ASSERT_FALSE(result);
    auto* status = std::get_if<ApiError::Status>(&result.error().kind);
    ASSERT_NE(status, nullptr) << to_string(result.error());
    EXPECT_EQ(status->status, c.status);
    EXPECT_EQ(status->body, c.body);
    EXPECT_EQ(to_string(result.error()), c.text);
  }
}

TEST_F(ApiTest, TimesOutTheHeadAndTerminatesAStalledBody) {
  m_server->set_handler([](const qh_testkit::Request& r) {
    if (r.target == "/slow") {
      auto reply = Reply::text(200, "late");
      reply.head_delay = 2s;
      return reply;
    }
    if (r.target == "/trickle") {
      auto reply = Reply::generated(3000);
      reply.trickle_bytes = 1000;
      reply.trickle_interval = 100ms;  // each chunk well inside the chunk limit
      return reply;
    }
    if (r.target == "/reset") {
      auto reply = Reply::generated(100'000);
      reply.stall_after = 5000;
      reply.stall_for = 100ms;
      reply.reset_after = 5000;
      return reply;
    }
    auto reply = Reply::generated(3000);
    reply.stall_after = 1000;
    return reply;
  });
  auto slow = get("/slow", 150ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(to_string(slow.error()), "Request timeout: Request timeout after 150ms");

  // A limit that a busy machine does not reach between two pieces.
  m_ctx.body_chunk_timeout = 10s;
  auto trickle = get("/trickle");
  ASSERT_TRUE(trickle) << to_string(trickle.error());
  EXPECT_EQ(trickle->size(), 3000u);
  m_ctx.body_chunk_timeout = 300ms;

  for (const char* path : {"/stall", "/reset"}) {
    SCOPED_TRACE(path);
    auto broken = get(path);
    ASSERT_FALSE(broken);
    EXPECT_EQ(to_string(broken.error()), "Network error: terminated");
  }
}

TEST_F(ApiTest, BoundsTheBodyKeptInMemory) {
  m_ctx.max_body_bytes = 64 * 1024;
  m_server->set_handler([](const qh_testkit::Request& r) {
    auto reply = Reply::generated(r.target == "/fits" ? 64 * 1024 : 64 * 1024 + 1);
    reply.send_content_length = r.target != "/unannounced";
    return reply;
  });
  EXPECT_TRUE(get("/fits"));
  for (const char* path : {"/announced", "/unannounced"}) {
    SCOPED_TRACE(path);
    auto big = get(path);
    ASSERT_FALSE(big);
    EXPECT_EQ(to_string(big.error()), "Network error: response body larger than 65536 bytes");
  }
  EXPECT_EQ(kMaxBodyBytes, 64u * 1024 * 1024);
}

TEST_F(ApiTest, ConnectionFailuresAreFetchFailed) {
  std::uint16_t dead_port = 0;
  {
    qh_testkit::HttpsServer gone({.plain_http = true});
    dead_port = gone.port();
  }
  m_ctx.base_url = "https://127.0.0.1:" + std::to_string(dead_port);
  auto refused = get("/meta/launcher-version", 3s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(to_string(refused.error()), "Network error: fetch failed");

  // A server the standard check refuses (its certificate comes from another CA).
  auto other = qh_testkit::TestCa::create("Other Root");
  qh_testkit::HttpsServer stranger({.cert = other.issue({.ips = {"127.0.0.1"}})});
  m_ctx.base_url = stranger.url("");
  auto untrusted = get("/meta/launcher-version");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(to_string(untrusted.error()), "Network error: fetch failed");
}

TEST_F(ApiTest, ReadsJsonAndReportsTheReadersText) {
  m_server->set_handler([](const qh_testkit::Request& r) {
    return Reply::text(200, r.target == "/ok" ? "{\"version\":\"2.0.1\"}" : (r.target == "/empty" ? "" : "{} x"));
  });
  auto ok = m_rt.block_on(get_json({5s, 60s}, m_ctx, "/ok"));
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["version"], "2.0.1");
  auto empty = m_rt.block_on(get_json({5s, 60s}, m_ctx, "/empty"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(to_string(empty.error()), "Network error: EOF while parsing a value at line 1 column 0");
  auto trailing = m_rt.block_on(get_json({5s, 60s}, m_ctx, "/trailing"));
  ASSERT_FALSE(trailing);
  EXPECT_EQ(to_string(trailing.error()), "Network error: trailing characters at line 1 column 4");
}

TEST_F(ApiTest, PostJsonSendsTheJsonBody) {
  m_server->set_handler([](const qh_testkit::Request& r) {
    if (r.target == "/refused") return Reply::text(403, "not you");
    return Reply::text(200, "got " + r.body);
  });
  auto result = m_rt.block_on(post_json({5s, 60s}, m_ctx, "/api/install", R"({"id":"x"})", ReadBodyOnFailure::Yes));
  ASSERT_TRUE(result) << to_string(result.error());
  EXPECT_EQ(*result, R"(got {"id":"x"})");
  const auto sent = m_server->requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Accept"), "application/json");

  for (const auto read : {ReadBodyOnFailure::Yes, ReadBodyOnFailure::No}) {
    auto refused = m_rt.block_on(post_json({5s, 60s}, m_ctx, "/refused", "{}", read));
    ASSERT_FALSE(refused);
    const auto* status = std::get_if<ApiError::Status>(&refused.error().kind);
    ASSERT_NE(status, nullptr) << to_string(refused.error());
    EXPECT_EQ(status->status, 403);
    EXPECT_EQ(status->body, read == ReadBodyOnFailure::Yes ? std::optional<std::string>("not you") : std::nullopt);
  }
}

// A failed status whose body did not come in time: that status, without its body.
void expect_status_without_body(const std::expected<std::string, ApiError>& answer, std::uint16_t expected) {
  ASSERT_FALSE(answer);
  const auto* status = std::get_if<ApiError::Status>(&answer.error().kind);
  ASSERT_NE(status, nullptr) << to_string(answer.error());
  EXPECT_EQ(status->status, expected);
  EXPECT_EQ(status->body, std::nullopt);
}

// Answers whose head comes at once and whose body then stalls for good, or drips
// a byte at a time, each byte well inside the chunk time-out: the request ends at
// its whole deadline with the deadline's Timeout, GET and POST alike; so does one
// whose head comes later than the deadline.
TEST_F(ApiTest, AnAnswerNotWholeByTheDeadlineIsItsTimeout) {
  m_ctx.body_chunk_timeout = 10min;  // only the deadline can end a stalled body within the test
  m_server->set_handler([](const qh_testkit::Request& r) {
    const std::string path = r.target.substr(r.target.rfind('/'));
    Reply reply = Reply::text(path == "/refused" ? 500 : 200, R"({"version":"2.0.1","padding":"............"})");
    if (path == "/late-head") reply.head_delay = 10min;
    if (path == "/stall" || path == "/refused") reply.stall_after = 1;
    if (path == "/drip") {
      reply.trickle_bytes = 1;
      reply.trickle_interval = 100ms;  // the 44 bytes take over four seconds
    }
    return reply;
  });
  // The request's answer; a Network error "still running" when it has not ended after a minute.
  const auto request = [this](std::string method, std::string path) -> std::expected<std::string, ApiError> {
    auto done = m_rt.block_on(qh_rt::with_timeout(
        [](std::string how, std::string where, ApiContext ctx) -> asio::awaitable<std::expected<std::string, ApiError>> {
          const RequestBounds bounds(10min, 300ms);
          if (how == "POST") co_return co_await post_json(bounds, ctx, std::move(where), "{}", ReadBodyOnFailure::Yes);
          co_return co_await get_bytes(bounds, ctx, std::move(where));
        }(std::move(method), std::move(path), m_ctx),
        60s));
    if (!done) return std::unexpected(ApiError{ApiError::Network{"still running"}});
    return std::move(*done);
  };
  for (const char* method : {"GET", "POST"}) {
    for (const char* path : {"/api/stall", "/api/drip", "/api/late-head"}) {
      SCOPED_TRACE(std::string(method) + " " + path);
      auto answer = request(method, path);
      ASSERT_FALSE(answer);
      EXPECT_EQ(to_string(answer.error()), "Request timeout: Request timeout after 300ms");
    }
    // A failed status whose body does not come in time is that status, without its body.
    SCOPED_TRACE(method);
    expect_status_without_body(request(method, "/api/refused"), 500);
  }
}

// A request with a low-speed rule is bounded by what arrives, not by its deadline
// alone: a body that stalls or trickles below the rule ends at the end of its first
// span, GET and POST alike, long before the deadline; one that keeps above the rule
// is read whole however many spans it takes; a failed status whose body is too slow
// is that status without its body.
TEST_F(ApiTest, ABodyIsBoundedByWhatArrivesUnderALowSpeedRule) {
  m_ctx.body_chunk_timeout = 10min;
  // 200 bytes a second over 400 ms: 80 bytes a span.
  const RequestBounds bounds(10min, 10min, LowSpeed{200, 400ms});
  const std::string padded = R"({"version":"2.0.1","padding":")" + std::string(1200, '.') + R"("})";
  m_server->set_handler([padded](const qh_testkit::Request& r) {
    const std::string path = r.target.substr(r.target.rfind('/'));
    Reply reply = Reply::text(path == "/refused" ? 500 : 200, padded);
    if (path == "/stall") reply.stall_after = 1;
    if (path == "/below" || path == "/refused") {
      reply.trickle_bytes = 2;  // 20 bytes a second
      reply.trickle_interval = 100ms;
    }
    if (path == "/above") {
      reply.trickle_bytes = 50;  // 1,000 bytes a second: the body takes over three spans
      reply.trickle_interval = 50ms;
    }
    return reply;
  });
  const auto request = [this, bounds](std::string method, std::string path) -> std::expected<std::string, ApiError> {
    auto done = m_rt.block_on(qh_rt::with_timeout(
        [](std::string how, std::string where, ApiContext ctx,
           RequestBounds b) -> asio::awaitable<std::expected<std::string, ApiError>> {
          if (how == "POST") co_return co_await post_json(b, ctx, std::move(where), "{}", ReadBodyOnFailure::Yes);
          co_return co_await get_bytes(b, ctx, std::move(where));
        }(std::move(method), std::move(path), m_ctx, bounds),
        60s));
    if (!done) return std::unexpected(ApiError{ApiError::Network{"still running"}});
    return std::move(*done);
  };
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    for (const char* path : {"/api/stall", "/api/below"}) {
      SCOPED_TRACE(path);
      auto answer = request(method, path);
      ASSERT_FALSE(answer);
      EXPECT_EQ(to_string(answer.error()), "Network error: Low Speed Error: fewer than 80 bytes in 400 ms");
    }
    auto slow = request(method, "/api/above");
    ASSERT_TRUE(slow) << to_string(slow.error());
    EXPECT_EQ(*slow, padded);
    expect_status_without_body(request(method, "/api/refused"), 500);
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_net::api
