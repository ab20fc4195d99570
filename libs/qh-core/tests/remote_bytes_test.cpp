#include <qh_core/remote_bytes.hpp>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>
#include <qh_core/core_state.hpp>
#include <qh_http/client.hpp>
#include <qh_rt/runtime.hpp>
#include <qh_testkit/https_server.hpp>

namespace qh_core {
namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qh_testkit::Reply;

TEST(ImageKind, FirstBytesDecideTheFormat) {
  const struct {
    std::string bytes;
    std::optional<ImageKind> kind;
  } cases[] = {
      {"\x89PNG", ImageKind::Png},
      {"\x89PN", std::nullopt},
      {"\xFF\xD8\xFF", ImageKind::Jpeg},
      {"\xFF\xD8", std::nullopt},
      {"GIF89a", ImageKind::Gif},
      {"GIF7", std::nullopt},
      {"RIFF1234WEBPVP8 ", ImageKind::WebP},
      {"RIFF1234WAVE", std::nullopt},
      {"RIFF1234WEB", std::nullopt},
      {"BM", ImageKind::Bmp},
      {"B", std::nullopt},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", ImageKind::Svg},
      {"<?xml anything at all", ImageKind::Svg},
      {" <svg/>", std::nullopt},
      {"\xEF\xBB\xBF<svg/>", std::nullopt},
      {"<!DOCTYPE html><html></html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(image_kind(c.bytes), c.kind);
  }
}

// A core state whose redirect-following client reaches a picture stand-in
// named "pictures.example", outside the launcher's trusted domains.
class FetchBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server = std::make_unique<qh_testkit::HttpsServer>(qh_testkit::ServerOptions{
        .cert = m_ca.issue({.dns = {"pictures.example"}, .ips = {"127.0.0.1"}}), .threads = 2});
    auto verifier = qh_http::make_web_pki_verifier({m_ca.write_pem(m_dir / "ca.pem")}, false);
    ASSERT_TRUE(verifier) << verifier.error();
    m_state = std::make_shared<CoreState>();
    m_state->http = qh_http::HttpClient::create(qh_http::ClientConfig{
                             .user_agent = "Quendarholm-Launcher/2.0.0",
                             .connect_timeout = 2s,
                             .redirects = qh_http::RedirectPolicy::Follow,
                             .trust = {{"quendarholm.test"}, "api.quendarholm.test"},
                             .verifier = *verifier,
                             .resolve = {"pictures.example:" + std::to_string(m_server->port()) + ":127.0.0.1"},
                         });
  }
  void TearDown() override {
    m_state.reset();
    m_server.reset();
  }

  std::string url(std::string_view path) const { return m_server->url(path, "pictures.example"); }

  std::optional<RemoteImage> fetch(std::string address, FetchBytesOptions options = {}) {
    return m_rt.block_on(fetch_bytes(m_state, std::move(address), options));
  }

  std::size_t requests_to(std::string_view target) const {
    std::size_t n = 0;
    for (const auto& r : m_server->requests()) n += r.target == target ? 1 : 0;
    return n;
  }

  qh_rt::Runtime m_rt;
  qh_testkit::ScratchDir m_scratch{"qh-bytes"};
  fs::path m_dir = m_scratch.path();
  qh_testkit::TestCa m_ca = qh_testkit::TestCa::create("Pictures Test Root");
  std::unique_ptr<qh_testkit::HttpsServer> m_server;
  std::shared_ptr<CoreState> m_state;
};

Reply body_of(std::string bytes) { return Reply::text(200, std::move(bytes)); }

TEST_F(FetchBytesTest, AnswersByStatusSizeAndFormat) {
  constexpr std::size_t kLimit = 8u << 20;
  const std::string png = "\x89PNG\r\n\x1a\nrest";
  qh_testkit::HttpsServer plain({.plain_http = true});
  plain.set_handler([](const qh_testkit::Request&) { return Reply::text(200, "\x89PNG"); });
  m_server->set_handler([&](const qh_testkit::Request& r) {
    const std::string& t = r.target;
    if (t == "/icon.png") return body_of(png);
    if (t == "/limit.bmp") return body_of("BM" + std::string(kLimit - 2, 'x'));
    if (t == "/over.bmp") return body_of("BM" + std::string(kLimit - 1, 'x'));
    if (t == "/page.html") return body_of("<!DOCTYPE html><html></html>");
    if (t == "/empty") return Reply::text(204, "");
    if (t == "/missing.png") return Reply::text(404, "\x89PNG");
    if (t == "/bm") return body_of("BM");
    if (t == "/jpeg") return body_of("\xFF\xD8\xFF");
    if (t == "/one") return body_of("B");
    if (t == "/riff") return body_of("RIFF12345678");
    if (t == "/xml") return body_of("<?xml <html>");
    if (t == "/to-http") return Reply::redirect(302, plain.url("/x.png"));
    if (t == "/broken") {
      Reply reply = body_of(png + std::string(100000, 'x'));
      reply.stall_after = 1000;
      reply.stall_for = 100ms;
      reply.reset_after = 1000;
      return reply;
    }
    if (t.starts_with("/hop")) {
      const int n = std::stoi(t.substr(4));
      return n == 0 ? body_of(png) : Reply::redirect(302, m_server->url("/hop" + std::to_string(n - 1)));
    }
    return Reply::text(404, "");
  });
  const struct {
    const char* name;
    std::string address;
    std::optional<ImageKind> kind;  // nothing: no picture
    std::size_t size = 0;           // checked when not 0
  } cases[] = {
      {"png", url("/icon.png"), ImageKind::Png, png.size()},
      {"exactly 8 MiB", url("/limit.bmp"), ImageKind::Bmp, kLimit},
      {"one byte over 8 MiB", url("/over.bmp"), std::nullopt},
      {"an HTML page", url("/page.html"), std::nullopt},
      {"204 without a body", url("/empty"), std::nullopt},
      {"404 with picture bytes", url("/missing.png"), std::nullopt},
      {"two bytes BM", url("/bm"), ImageKind::Bmp, 2},
      {"three bytes of JPEG", url("/jpeg"), ImageKind::Jpeg, 3},
      {"one byte", url("/one"), std::nullopt},
      {"RIFF that is not WEBP", url("/riff"), std::nullopt},
      {"an XML declaration", url("/xml"), ImageKind::Svg},
      {"twenty https hops from another host", m_server->url("/hop20"), ImageKind::Png, png.size()},
      {"twenty-one hops", m_server->url("/hop21"), std::nullopt},
      {"a hop to http", url("/to-http"), std::nullopt},
      {"a broken body", url("/broken"), std::nullopt},
      {"plain http", plain.url("/x.png"), std::nullopt},
      {"https in capitals", "HTTPS://pictures.example:" + std::to_string(m_server->port()) + "/icon.png", std::nullopt},
      {"not a URL", "https:", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = fetch(c.address);
    ASSERT_EQ(got.has_value(), c.kind.has_value());
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.kind);
    if (c.size) {
      EXPECT_EQ(got->bytes->size(), c.size);
    }
  }
  EXPECT_EQ(plain.request_count(), 0u);
  EXPECT_EQ(requests_to("/icon.png"), 1u);  // the capitalised address sent nothing
}

TEST_F(FetchBytesTest, ASuccessIsKeptAndAFailureIsNot) {
  std::atomic<bool> up = true;
  m_server->set_handler([&](const qh_testkit::Request& r) {
    if (!up) return Reply::text(503, "");
    if (r.target == "/icon.gif") return body_of("GIF89a....");
    return body_of("<html>not yet</html>");
  });
  const auto first = fetch(url("/icon.gif"));
  ASSERT_TRUE(first);
  EXPECT_EQ(fetch(url("/page")), std::nullopt);

  up = false;  // the network is gone: the kept picture still answers, without a request
  m_server->clear_log();
  const auto again = fetch(url("/icon.gif"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes.get(), first->bytes.get());
  EXPECT_EQ(again->kind, ImageKind::Gif);
  EXPECT_EQ(m_server->request_count(), 0u);

  EXPECT_EQ(fetch(url("/page")), std::nullopt);  // a failure was not kept: asked again
  EXPECT_EQ(requests_to("/page"), 1u);
}

TEST_F(FetchBytesTest, TheDeadlineCoversHeadAndWholeBody) {
  m_server->set_handler([](const qh_testkit::Request& r) {
    Reply reply = body_of("\x89PNG" + std::string(60, 'x'));
    if (r.target == "/slow-head") reply.head_delay = 1s;
    if (r.target == "/trickle") {
      reply.trickle_bytes = 4;  // every piece arrives quickly, the whole body does not
      reply.trickle_interval = 50ms;
    }
    return reply;
  });
  const FetchBytesOptions options{.deadline = 300ms};
  EXPECT_EQ(fetch(url("/slow-head"), options), std::nullopt);
  EXPECT_EQ(fetch(url("/trickle"), options), std::nullopt);
  EXPECT_TRUE(fetch(url("/trickle"), FetchBytesOptions{.deadline = 10s}).has_value());
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_core
