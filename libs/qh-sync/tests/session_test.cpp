#include "qh_sync/session.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "qh_net/setup.hpp"
#include "qh_rt/rt.hpp"
#include "qh_security/signature.hpp"
#include "qh_testkit/https_server.hpp"
#include "qh_testkit/signer.hpp"

namespace {

using namespace std::chrono_literals;
using qh_sync::SyncError;
using qh_testkit::Reply;
using qh_testkit::Request;
using VE = qh_net::secure::VerifiedDownloadError;

constexpr const char* kApiHost = "api.quendarholm.test";

const qh_testkit::Signer& signer() {
  static const qh_testkit::Signer s = [] {
    auto made = qh_testkit::Signer::generate();
    (void)qh_security::configure_public_key(made.public_key_text());
    return made;
  }();
  return s;
}

nlohmann::ordered_json sample_manifest() {
  return nlohmann::ordered_json::parse(R"({
    "version": "1.20.1-q7", "timestamp": 1700000000,
    "mods": {"sodium.jar": {"sha256": "aa", "size": 10}},
    "resourcepacks": {}, "config": {"a.toml": {"sha1": "bb", "size": 3}}, "other": {},
    "libraries": {}, "natives": {}
  })");
}

std::string signed_body(nlohmann::ordered_json m) {
  auto s = signer().sign_manifest(std::move(m));
  EXPECT_TRUE(s) << s.error();
  return s->dump();
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)signer();
    m_dir = std::filesystem::temp_directory_path() /
            ("qh-sync-session-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir / "home");
    std::filesystem::create_directories(m_dir / "game");
    m_leaf = m_ca.issue({.dns = {kApiHost}});
    m_server = std::make_unique<qh_testkit::HttpsServer>(qh_testkit::ServerOptions{.cert = m_leaf, .threads = 2});
    qh_net::NetConfig cfg;
    cfg.api_base_url = base_url();
    cfg.extra_root_files = {m_ca.write_pem(m_dir / "ca.pem")};
    cfg.use_system_roots = false;
    cfg.trust = {{"quendarholm.test"}, kApiHost};
    cfg.pins = {m_leaf.cert_pin(), {"", "", ""}};
    cfg.resolve.push_back(std::string(kApiHost) + ":" + std::to_string(m_server->port()) + ":127.0.0.1");
    cfg.connect_timeout = 2s;
    auto context = qh_net::build_api_context(m_rt.executor(), cfg);
    ASSERT_TRUE(context) << context.error();
    qh_sync::SessionTiming timing;
    timing.verify = {.pause_unit = 1ms, .remove_pause = 1ms};
    timing.first_pause = 1ms;
    timing.max_pause = 2ms;
    m_cache = std::make_shared<qh_hash::cache::HashCache>(m_dir / "home" / ".hash_cache.json");
    m_session = std::make_shared<qh_sync::SyncSession>(*context, m_dir / "home", m_dir / "game", m_cache,
                                                       qh_sync::ProgressCallback{}, m_cancel.child_token(), timing);
  }
  void TearDown() override {
    m_session.reset();
    m_server.reset();
    std::filesystem::remove_all(m_dir);
  }
  std::string base_url() const { return std::string("https://") + kApiHost + ":" + std::to_string(m_server->port()); }
  std::size_t requests_to(const std::string& target) const {
    std::size_t n = 0;
    for (const auto& r : m_server->requests()) n += r.target == target ? 1 : 0;
    return n;
  }
  std::expected<qh_sync::FileManifest, SyncError> manifest() { return m_rt.block_on(m_session->manifest()); }

  qh_rt::Runtime m_rt;
  qh_rt::CancellationToken m_cancel;
  qh_testkit::TestCa m_ca = qh_testkit::TestCa::create("Sync Test Root");
  qh_testkit::TestCert m_leaf;
  std::unique_ptr<qh_testkit::HttpsServer> m_server;
  std::shared_ptr<qh_hash::cache::HashCache> m_cache;
  std::shared_ptr<qh_sync::SyncSession> m_session;
  std::filesystem::path m_dir;
};

TEST_F(Session, RefusedManifestsFailClosedAndCacheNothing) {
  auto only_base = sample_manifest();
  {
    auto full = nlohmann::ordered_json::parse(signed_body(sample_manifest()));
    only_base["signatures"] = {{"base", full["signatures"]["base"]}};
  }
  auto tampered = nlohmann::ordered_json::parse(signed_body(sample_manifest()));
  tampered["mods"]["sodium.jar"]["sha256"] = "cc";
  auto null_mods = nlohmann::ordered_json::parse(signed_body(sample_manifest()));
  null_mods["signatures"]["mods"] = nullptr;
  auto bad_base = nlohmann::ordered_json::parse(signed_body(sample_manifest()));
  bad_base["version"] = "9.9";

  struct Case {
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {sample_manifest().dump(), "Манифест не подписан"},
      {only_base.dump(), "Раздел манифеста 'mods' не подписан"},
      {null_mods.dump(), "Раздел манифеста 'mods' не подписан"},
      {tampered.dump(), "Недействительная подпись раздела манифеста 'mods'"},
      {bad_base.dump(), "Недействительная подпись раздела манифеста 'base'"},
  };
  std::string current;
  std::mutex mutex;
  m_server->set_handler([&](const Request&) {
    std::lock_guard lock(mutex);
    return Reply::text(200, current);
  });
  std::size_t expected_requests = 0;
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex);
      current = c.body;
    }
    auto m = manifest();
    ASSERT_FALSE(m) << c.text;
    EXPECT_TRUE(m.error().is<SyncError::Signature>());
    EXPECT_EQ(m.error().to_string(), c.text);
    EXPECT_FALSE(m_session->manifest_slot.peek());
    EXPECT_EQ(requests_to("/meta/manifest"), ++expected_requests) << "a refusal must not be cached";
  }
  // A body that is no manifest is an API error, not a signature error.
  {
    std::lock_guard lock(mutex);
    current = "not json";
  }
  auto broken = manifest();
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is<SyncError::Api>());
  EXPECT_EQ(broken.error().to_string().rfind("Network error: ", 0), 0u) << broken.error().to_string();
  // Nothing was written into the folders.
  EXPECT_TRUE(std::filesystem::is_empty(m_dir / "game"));
  EXPECT_TRUE(std::filesystem::is_empty(m_dir / "home"));

  // Then a good manifest is fetched once and served from memory.
  {
    std::lock_guard lock(mutex);
    current = signed_body(sample_manifest());
  }
  auto good = manifest();
  ASSERT_TRUE(good) << good.error().to_string();
  EXPECT_EQ(good->version, "1.20.1-q7");
  auto again = manifest();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *good);
  EXPECT_EQ(requests_to("/meta/manifest"), expected_requests + 2);
}

asio::awaitable<std::expected<qh_sync::FileManifest, SyncError>> ask(std::shared_ptr<qh_sync::SyncSession> s) {
  co_return co_await s->manifest();
}

TEST_F(Session, ConcurrentFirstCallsCauseOneRequest) {
  const std::string body = signed_body(sample_manifest());
  m_server->set_handler([&](const Request&) { auto reply = Reply::text(200, body);
    reply.head_delay = 50ms;
    return reply;
  });
  auto results = m_rt.block_on([](std::shared_ptr<qh_sync::SyncSession> s)
                                   -> asio::awaitable<std::vector<std::expected<qh_sync::FileManifest, SyncError>>> {
    qh_rt::TaskSet<std::expected<qh_sync::FileManifest, SyncError>> set(co_await asio::this_coro::executor);
    for (int i = 0; i < 12; ++i) set.spawn(ask(s));
    std::vector<std::expected<qh_sync::FileManifest, SyncError>> out;
    for (;;) {
      auto next = co_await set.join_next();
      if (!next) break;
      if (*next) out.push_back(std::move(**next));
    }
    co_return out;
  }(m_session));
  ASSERT_EQ(results.size(), 12u);
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, results.front().value());
  }
  EXPECT_EQ(requests_to("/meta/manifest"), 1u);
}

TEST_F(Session, VerifiedDownloadRefusesWithoutDigestAndDeletesARejectedFile) {
  const std::string good = "published bytes\n";
  std::atomic<bool> tampered = true;
  m_server->set_handler([&](const Request&) { return Reply::text(200, tampered ? "evil bytes\n" : good); });
  const auto target = m_dir / "game" / "mods" / "qh_a.jar";
  std::filesystem::create_directories(target.parent_path());
  { std::ofstream(target) << "old"; }

  for (std::optional<std::string> digest : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    qh_sync::session::FileDownload file;
    file.url = base_url() + "/override/mods/a.jar";
    file.target = target;
    file.label = "a.jar";
    file.expected = digest;
    auto r = m_rt.block_on(qh_sync::session::download_verified(m_session, std::move(file)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "Отказ в загрузке a.jar: отсутствует ожидаемый хеш (требуется проверка целостности)");
  }
  EXPECT_TRUE(m_server->requests().empty());
  EXPECT_EQ(read_file(target), "old");

  qh_sync::session::FileDownload file;
  file.url = base_url() + "/override/mods/a.jar";
  file.target = target;
  file.label = "a.jar";
  file.expected = qh_testkit::sha256_hex(good);
  file.attempts = 1;
  auto rejected = m_rt.block_on(qh_sync::session::download_verified(m_session, file));
  ASSERT_FALSE(rejected);
  EXPECT_TRUE(std::holds_alternative<VE::HashMismatch>(std::get<SyncError::VerifiedDownload>(rejected.error().kind).error.kind));
  EXPECT_FALSE(std::filesystem::exists(target)) << "an unverified file stayed under its final name";
  EXPECT_EQ(m_server->requests().size(), 3u);

  tampered = false;
  auto accepted = m_rt.block_on(qh_sync::session::download_verified(m_session, file));
  ASSERT_TRUE(accepted) << accepted.error().to_string();
  EXPECT_EQ(read_file(target), good);

  m_cancel.cancel();
  auto cancelled = m_rt.block_on(qh_sync::session::download_verified(m_session, file));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
}

}  // namespace
