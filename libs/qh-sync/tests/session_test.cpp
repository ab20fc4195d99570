#include "qh_sync/session.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "sync_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_sync::test;
using qh_sync::SyncError;
using VE = qh_net::secure::VerifiedDownloadError;

class Session : public SessionStand {};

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
  auto results = ask_at_once(ask, 12);
  ASSERT_EQ(results.size(), 12u);
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, results.front().value());
  }
  EXPECT_EQ(requests_to("/meta/manifest"), 1u);
}

std::string text_of(const SyncError& error) { return error.to_string(); }
std::string text_of(const qh_net::api::ApiError& error) { return qh_net::api::to_string(error); }

// The error text of one read of the session, or "ended".
template <auto Read>
asio::awaitable<std::string> read_text(std::shared_ptr<qh_sync::SyncSession> session) {
  auto answer = co_await (session.get()->*Read)();
  if (answer) co_return "ended";
  co_return text_of(answer.error());
}

// The four reads of a session, by their paths.
const struct {
  const char* name;
  asio::awaitable<std::string> (*read)(std::shared_ptr<qh_sync::SyncSession>);
} kReads[] = {
    {"/meta/manifest", &read_text<&qh_sync::SyncSession::manifest>},
    {"/meta/client", &read_text<&qh_sync::SyncSession::client>},
    {"/meta/libraries", &read_text<&qh_sync::SyncSession::libraries>},
    {"/meta/assets", &read_text<&qh_sync::SyncSession::asset_index>},
};

// Each read of the session gets its head at once and then a body that stalls for
// good: it ends at the session's deadline with its Timeout, and nothing is kept.
TEST_F(Session, AReadNotWholeByTheDeadlineIsItsTimeOut) {
  auto api = m_session->api;
  api.body_chunk_timeout = 10min;  // only the deadline can end the stall within the test
  auto timing = m_session->timing;
  timing.api_timeout = 60s;
  timing.api_deadline = 300ms;
  m_session = std::make_shared<qh_sync::SyncSession>(api, m_dir / "home", m_dir / "game", m_cache, nullptr,
                                                     m_cancel.child_token(), timing);
  Reply stalled = Reply::text(200, signed_body(sample_manifest()));
  stalled.stall_after = 1;
  m_server->set_handler([stalled](const Request&) { return stalled; });
  for (const auto& c : kReads) {
    SCOPED_TRACE(c.name);
    auto text = m_rt.block_on(qh_rt::with_timeout(c.read(m_session), 60s));  // none: still running
    EXPECT_EQ(text.value_or("still running"), "Request timeout: Request timeout after 300ms");
    EXPECT_EQ(requests_to(c.name), 1u);
  }
  EXPECT_FALSE(m_session->manifest_slot.peek());
  EXPECT_FALSE(m_session->client_slot.peek());
  EXPECT_FALSE(m_session->libraries_slot.peek());
  EXPECT_FALSE(m_session->asset_index_slot.peek());
}

// The session's reads are bounded by what arrives: each read whose body stalls or
// trickles below the session's low-speed rule ends at the end of the rule's first
// span with its Low Speed Error, long before the deadline, and nothing is kept; a
// manifest that keeps above the rule is read whole however many spans it takes.
TEST_F(Session, AReadIsBoundedByWhatArrives) {
  auto api = m_session->api;
  api.body_chunk_timeout = 10min;
  auto timing = m_session->timing;
  timing.api_timeout = 60s;
  timing.api_deadline = 10min;
  timing.api_low_speed = {200, 400ms};  // 80 bytes a span
  m_session = std::make_shared<qh_sync::SyncSession>(api, m_dir / "home", m_dir / "game", m_cache, nullptr,
                                                     m_cancel.child_token(), timing);
  const std::string manifest = signed_body(sample_manifest());
  std::atomic<bool> fast_enough = false;
  m_server->set_handler([&](const Request&) {
    Reply reply = Reply::text(200, manifest);
    // 1,000 bytes a second, or 20.
    reply.trickle_bytes = fast_enough ? 50 : 2;
    reply.trickle_interval = fast_enough ? 50ms : 100ms;
    return reply;
  });
  for (const auto& c : kReads) {
    SCOPED_TRACE(c.name);
    auto text = m_rt.block_on(qh_rt::with_timeout(c.read(m_session), 60s));  // none: still running
    EXPECT_EQ(text.value_or("still running"), "Network error: Low Speed Error: fewer than 80 bytes in 400 ms");
  }
  EXPECT_FALSE(m_session->manifest_slot.peek());
  EXPECT_FALSE(m_session->client_slot.peek());
  EXPECT_FALSE(m_session->libraries_slot.peek());
  EXPECT_FALSE(m_session->asset_index_slot.peek());

  ASSERT_GT(manifest.size(), 3 * 80u);  // more than three spans' worth at the rule's rate
  fast_enough = true;
  auto text = m_rt.block_on(qh_rt::with_timeout(read_text<&qh_sync::SyncSession::manifest>(m_session), 60s));
  EXPECT_EQ(text.value_or("still running"), "ended");
}

// The product's bounds: a stall or a trickle ends within a minute of the request,
// while the deadline lets a game's metadata (a megabyte) through at the rule's rate.
TEST(SessionTiming, TheMetadataReadsLetASlowLineThroughAndEndAStallWithinAMinute) {
  const qh_sync::SessionTiming timing;
  const qh_net::api::LowSpeed floor = qh_net::api::kSlowLineFloor;
  // A stall or a trickle ends within a minute of the request, and a run within half an hour.
  EXPECT_LE(timing.api_timeout + timing.api_low_speed.span, 60s);
  ASSERT_GT(timing.api_low_speed.bytes_per_second, 0u) << "no low-speed rule: a trickle is never ended";
  EXPECT_GT(timing.api_low_speed.span, 0s) << "no low-speed rule: a trickle is never ended";
  EXPECT_LE(timing.api_deadline, 30min);
  // A shared slow line brings the head (in the answer's first TLS record) and a body
  // at the downloads' floor: a game's metadata, a megabyte, within the deadline.
  EXPECT_GE(timing.api_timeout, 30s);
  EXPECT_LE(timing.api_low_speed.bytes_per_second, floor.bytes_per_second);
  EXPECT_GE(timing.api_low_speed.span, floor.span);
  const auto at_the_floor = std::chrono::seconds((1u << 20) / timing.api_low_speed.bytes_per_second);
  EXPECT_GE(timing.api_deadline, timing.api_timeout + at_the_floor);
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

}  // namespace QH_TEST_FILE
