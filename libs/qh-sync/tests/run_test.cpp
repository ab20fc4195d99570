// The synchronisation run: its step order and stops, the progress reading, the client
// step, the game version change and the mods backup.
#include "qh_sync/run.hpp"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include "exact_tree.hpp"
#include "log_capture.hpp"
#include "qh_addons/context.hpp"
#include "qh_addons/state.hpp"
#include "qh_hash/hasher.hpp"
#include "qh_sync/client.hpp"
#include "qh_sync/flush.hpp"
#include "qh_sync/steps.hpp"
#include "qh_sync/zipx.hpp"
#include "game_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_sync::test;
using qh_sync::SyncError;
using qh_sync::SyncPhase;
using qh_sync::SyncProgress;
using qh_sync::SyncStep;
using qh_sync::pipeline::RunState;
using qh_sync::pipeline::StepEntry;
using qh_sync::pipeline::StepResult;
namespace fs = std::filesystem;

std::string digest_of(const std::string& bytes, qh_hash::digest::HashAlgorithm algorithm) {
  qh_hash::digest::Hasher hasher(algorithm);
  hasher.update(bytes);
  return hasher.finish();
}
std::string sha256(const std::string& b) { return digest_of(b, qh_hash::digest::HashAlgorithm::Sha256); }
std::string sha1(const std::string& b) { return digest_of(b, qh_hash::digest::HashAlgorithm::Sha1); }

// Pins the rounding and the precedence of a progress reading. 1 of 3 gives 33 and 2 of 3 gives 67,
// so the value is rounded, not cut. A total of 0 reads as 0 without a division, an explicit
// percent wins over the counts, and Launching reads 100 even with a total of 0.
TEST(ProgressReading, LabelsAndPercentages) {
  struct Row {
    const char* name;
    SyncProgress p;
    const char* label;
    std::uint32_t percent;
  };
  auto counted = [](std::uint64_t done, std::uint64_t total) {
    SyncProgress p("x", SyncPhase::DownloadingMods, total);
    p.done = done;
    return p;
  };
  // Its counts alone would read 33, so a result of 99 can come only from the explicit percent.
  SyncProgress ninety_nine("Распаковка", SyncPhase::InstallingMods, 3);
  ninety_nine.percent = 99.0;
  ninety_nine.done = 1;
  const std::vector<Row> rows = {
      {"new, unchanged", SyncProgress("Проверка", SyncPhase::CheckingFiles, 1), "Проверка файлов", 0},
      {"total 0", counted(0, 0), "Скачивание модов", 0},
      {"1 of 3", counted(1, 3), "Скачивание модов", 33},
      {"2 of 3", counted(2, 3), "Скачивание модов", 67},
      {"percent 99.0 over the counts", ninety_nine, "Установка модов", 99},
      {"detail over the label",
       SyncProgress("Ресурсы игры", SyncPhase::CheckingFiles, 1).with_detail("Проверка ресурсов..."),
       "Проверка ресурсов...", 0},
      {"launching", SyncProgress("", SyncPhase::Launching, 0), "Запуск игры", 100},
      {"resources", SyncProgress("", SyncPhase::LoadingResources, 0), "Загрузка ресурсов", 0},
      {"java", SyncProgress("", SyncPhase::InstallingJava, 0), "Установка Java", 0},
      {"failed", SyncProgress("", SyncPhase::Failed, 0), "Ошибка загрузки", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto reading = qh_sync::read_progress(row.p);
    EXPECT_EQ(reading.label, row.label);
    EXPECT_EQ(reading.percent, row.percent);
  }
  // A second detail replaces the first instead of being appended, and the stage text stays as it
  // was.
  auto twice = SyncProgress("stage", SyncPhase::CheckingFiles, 1).with_detail("a").with_detail("b");
  EXPECT_EQ(twice.detail, "b");
  EXPECT_EQ(twice.stage, "stage");
}

class Run : public SessionStand {
 protected:
  // Serial is the default, so a test of the step order has no prefetch or background planning
  // running beside it; a test that needs those passes false.
  qh_sync::pipeline::RunInputs inputs(bool serial = true) {
    qh_sync::pipeline::RunInputs in;
    in.game_dir = m_session->game_dir;
    in.cancel = m_session->cancel;
    in.session = m_session;
    in.serial = serial;
    return in;
  }
};

// Stand-in steps that record the order they ran in.
std::vector<SyncStep>& ran() {
  // The steps are handed over as plain function addresses and have nowhere to capture state, so
  // the order goes into this static. It lasts across tests: clear it before each run that reads
  // it.
  static std::vector<SyncStep> steps;
  return steps;
}
// The step identifier is a template argument, so each instantiation is a separate function that
// knows what to record.
template <SyncStep S>
asio::awaitable<StepResult> record(RunState&) {
  ran().push_back(S);
  co_return StepResult{};
}
asio::awaitable<StepResult> fail_other(RunState&) { co_return std::unexpected(SyncError{SyncError::Other{"boom"}}); }
// Cancels the session's token yet returns success itself, so the run has to notice the
// cancellation on its own.
asio::awaitable<StepResult> cancel_now(RunState& run) {
  ran().push_back(SyncStep::Client);
  run.session()->cancel.cancel();
  co_return StepResult{};
}

TEST_F(Run, StopsAtTheFirstErrorAndAfterACancelledVersionStep) {
  const std::size_t totals = count_in_log("[Perf] sync total");
  const std::size_t plannings = count_in_log("[Perf] sync planning in background");
  ran().clear();
  // The first step fails, so the second must not leave its mark: an empty record proves it never
  // began. The unchanged count of total lines shows that a failed run logs no total.
  const StepEntry failing[] = {{SyncStep::ManifestIntegrity, &fail_other},
                               {SyncStep::Client, &record<SyncStep::Client>}};
  auto r = m_rt.block_on(qh_sync::pipeline::run_steps(inputs(), failing));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), SyncError{SyncError::Other{"boom"}}.to_string());
  EXPECT_TRUE(ran().empty());
  EXPECT_EQ(count_in_log("[Perf] sync total"), totals);

  ran().clear();
  const StepEntry cancelling[] = {{SyncStep::ManifestIntegrity, &record<SyncStep::ManifestIntegrity>},
                                  {SyncStep::Client, &cancel_now},
                                  {SyncStep::VersionChange, &record<SyncStep::VersionChange>},
                                  {SyncStep::Libraries, &record<SyncStep::Libraries>}};
  // Background planning is allowed here, unlike in the serial run above; otherwise its absence
  // from the log would prove nothing.
  r = m_rt.block_on(qh_sync::pipeline::run_steps(inputs(false), cancelling));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<SyncError::Cancelled>());
  // The token is cancelled during Client, yet VersionChange still runs. The run stops before
  // Libraries, so the cancellation takes effect after the version step.
  EXPECT_EQ(ran(), (std::vector<SyncStep>{SyncStep::ManifestIntegrity, SyncStep::Client, SyncStep::VersionChange}));
  EXPECT_EQ(count_in_log("[Perf] sync planning in background"), plannings) << "no planning after a cancellation";
}

TEST_F(Run, ManifestWithABadSectionStopsBeforeAnyFile) {
  auto forged = nlohmann::ordered_json::parse(signed_body(sample_manifest()));
  // The size is altered after signing while the signature stays, so the section no longer matches
  // it and the run must end with a Signature error.
  forged["mods"]["sodium.jar"]["size"] = 11;
  serve(forged.dump());
  // An empty client folder is made in advance so that the check for emptiness below has a folder
  // to look into.
  fs::create_directories(m_dir / "home" / "client");
  auto r = m_rt.block_on(qh_sync::pipeline::run_sync(inputs()));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<SyncError::Signature>());
  EXPECT_FALSE(fs::exists(m_dir / "home" / ".integrity_last_check"));
  EXPECT_TRUE(fs::is_empty(m_dir / "home" / "client"));
  EXPECT_TRUE(fs::is_empty(m_dir / "game"));
}

// The whole run over a synthetic game whose "/meta/..." answers a test can slow down,
// fail or hold back.
class RunOverGame : public GameStand {
 protected:
  // Reads the session and its token at the time of the call, so a test may replace m_session first
  // and the run uses the new one.
  std::expected<void, SyncError> run(bool serial) {
    qh_sync::pipeline::RunInputs in;
    in.game_dir = game_dir();
    in.cancel = m_session->cancel;
    in.session = m_session;
    in.install_time = "2026-01-02T03:04:05.678Z";
    in.serial = serial;
    return m_rt.block_on(qh_sync::pipeline::run_sync(std::move(in)));
  }
  static constexpr const char* kMeta[] = {"/meta/manifest", "/meta/client", "/meta/libraries", "/meta/assets"};
};

TEST_F(RunOverGame, OneRequestPerMetadataPathWhilePrefetchPlanningAndStepsAskAtOnce) {
  // Slow answers keep every prefetch in flight while the steps and the planning ask too;
  // ".start_command" adds the early override planning, which asks for the manifest.
  for (const char* path : kMeta) {
    answer(path, [this](const Request& r) {
      auto reply = m_game.serve(r);
      reply.head_delay = 60ms;
      return reply;
    });
  }
  write_file(home() / ".start_command", "{}");
  auto r = run(false);
  ASSERT_TRUE(r) << r.error().to_string();
  // Several askers overlap on each path, so a single request means that they shared the one in
  // flight instead of sending their own.
  for (const char* path : kMeta) EXPECT_EQ(requests_to(path), 1u) << path;
}

TEST_F(RunOverGame, AFailedPrefetchIsFetchedOnceMoreByItsStep) {
  // Every prefetched answer fails once: the steps and plans that need it ask again.
  const char* prefetched[] = {"/meta/client", "/meta/libraries", "/meta/assets"};
  // Handlers live on in the server, so the counts and their mutex are shared by pointer. One map
  // serves all three handlers, and the lock keeps their updates apart if requests are handled at
  // the same time.
  auto failures = std::make_shared<std::map<std::string, int>>();
  auto mutex = std::make_shared<std::mutex>();
  for (const char* path : prefetched) {
    answer(path, [this, failures, mutex, path = std::string(path)](const Request& r) {
      {
        std::lock_guard lock(*mutex);
        // The old value is tested: the first request for a path sees 0 and gets 503, later ones
        // see 1 or more and reach the real answer.
        if ((*failures)[path]++ == 0) return Reply::text(503, "busy");
      }
      return m_game.serve(r);
    });
  }
  auto r = run(false);
  ASSERT_TRUE(r) << r.error().to_string();
  // Two means the failed prefetch plus one repeat, although both the planning and the steps may
  // want the same answer.
  for (const char* path : prefetched) EXPECT_EQ(requests_to(path), 2u) << path;
  expect_published("client/");

  // When the second request fails too, that failure is the run's.
  fs::remove_all(home());
  fs::create_directories(home());
  m_server->clear_log();
  // The library and asset handlers have already counted their failures, so they now answer at
  // once; the client description is the one that keeps failing.
  answer("/meta/client", [](const Request&) { return Reply::text(503, "busy"); });
  fresh();
  r = run(false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<SyncError::Api>()) << r.error().to_string();
  // One prefetch and one repeat: the step does not go on asking after the second failure.
  EXPECT_EQ(requests_to("/meta/client"), 2u);
  EXPECT_FALSE(fs::exists(home() / "client" / "client.jar"));
}

TEST_F(RunOverGame, AFailedFirstStepAbortsAStalledPrefetchAndLogsNoTotal) {
  // The library list is held back far longer than the test lasts; the manifest fails.
  answer("/meta/libraries", [this](const Request& r) {
    auto reply = m_game.serve(r);
    reply.head_delay = 60s;
    return reply;
  });
  answer("/meta/manifest", [](const Request&) {
    auto reply = Reply::text(500, "down");
    reply.head_delay = 150ms;  // the prefetches are under way by then
    return reply;
  });
  for (const bool serial : {true, false}) {
    SCOPED_TRACE(serial ? "serial" : "parallel");
    // A request time-out longer than the test, so only an abort can end the prefetch.
    auto timing = m_session->timing;
    // Both limits exceed the 60 s for which the library answer is held back, so a time-out cannot
    // be mistaken for the abort.
    timing.api_timeout = 120s;
    timing.api_deadline = 120s;
    // Each mode gets its own session, which starts with empty slots; the use count checked below
    // then concerns this run alone.
    m_session = std::make_shared<qh_sync::SyncSession>(m_session->api, home(), game_dir(), m_cache, nullptr,
                                                       m_cancel.child_token(), timing);
    m_server->clear_log();
    const std::size_t totals = count_in_log("[Perf] sync total");
    const std::size_t step_lines = count_in_log("[Perf] sync manifest+integrity");
    auto r = run(serial);
    ASSERT_FALSE(r);
    // The reported error must be the manifest's, not one that comes from aborting the prefetch.
    EXPECT_EQ(r.error().to_string(), "API request failed: 500 Internal Server Error") << "the manifest's own failure";
    // No task outlives the run: once the stalled prefetch is aborted only the test holds
    // the session. Serial mode started none, so nothing but the manifest was asked for.
    for (int i = 0; i < 300 && m_session.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);
    // The loop above waits at most 300 times 10 ms, about 3 s, far less than the 60 s of the
    // stalled answer. A count of 1 by then means that the prefetch was ended early.
    EXPECT_EQ(m_session.use_count(), 1) << "a prefetch still holds the session";
    if (serial) {
      for (const auto& request : m_server->requests()) {
        EXPECT_EQ(request.target, "/meta/manifest");
      }
    } else {
      EXPECT_EQ(requests_to("/meta/libraries"), 1u);
    }
    // The aborted prefetch must leave nothing behind in the slot that a later reader could take
    // for an answer.
    EXPECT_FALSE(m_session->libraries_slot.peek());
    EXPECT_EQ(count_in_log("[Perf] sync total"), totals);
    EXPECT_EQ(count_in_log("[Perf] sync manifest+integrity"), step_lines);
  }
  EXPECT_TRUE(fs::is_empty(home()));
}

TEST_F(RunOverGame, TheAssetsStepTakesItsPauseAndReportIntervalFromTheSession) {
  // Every finished object reports when the session's interval is 0; one object fails its
  // first requests, so further passes follow the session's pause.
  auto timing = m_session->timing;
  // With no interval between reports none is dropped, which makes the exact list of counts below
  // predictable.
  timing.asset_report_interval = 0ms;
  timing.asset_pass_pause = 1ms;
  m_session = std::make_shared<qh_sync::SyncSession>(m_session->api, home(), game_dir(), m_cache, m_session->progress,
                                                     m_cancel.child_token(), timing);
  std::string failing;
  // Without a break the last matching object in map order is taken. "assets/objects/aa/x" becomes
  // "/aa/x", the path under which the server is asked for it.
  for (const auto& [name, bytes] : m_game.expected)
    if (name.starts_with("assets/objects/")) failing = "/" + name.substr(std::string("assets/objects/").size());
  auto failed = std::make_shared<std::atomic<int>>(0);
  answer(failing, [this, failed](const Request& r) {
    // The old value is compared, so requests 0 to 8 get 503 and the tenth is served. That gives
    // the 10 requests expected at the end.
    if (failed->fetch_add(1) < 9) return Reply::text(503, "busy");
    return m_game.serve(r);
  });
  auto r = run(false);
  ASSERT_TRUE(r) << r.error().to_string();
  expect_published("assets/");
  std::vector<std::uint64_t> done;
  std::uint64_t total = 0;
  for (const auto& p : progress()) {
    if (p.phase != SyncPhase::LoadingResources) continue;
    done.push_back(p.done);
    total = p.total;
  }
  // Objects finish concurrently, so their reports may arrive out of order. Sorted, they must be
  // exactly 1 to total: for a total of 4 that is 1, 2, 3, 4, and a gap or a repeated count fails.
  std::ranges::sort(done);
  std::vector<std::uint64_t> every(total);
  for (std::uint64_t i = 0; i < total; ++i) every[i] = i + 1;
  // Guards the comparison above against passing on two empty lists when no report came at all.
  EXPECT_GT(total, 2u);
  EXPECT_EQ(done, every) << "one report per finished object, over both passes";
  EXPECT_EQ(requests_to(failing), 10u);
}

class ClientStep : public SessionStand {
 protected:
  // Serves the client description, the manifest and the jar; counts jar requests.
  void stand(const std::string& description, const std::string& manifest_body) {
    // The bodies are copied into the handler, so this must be called again whenever a row changes
    // them. The object itself is captured for the jar counter, which is atomic because requests
    // may be handled on another thread.
    m_server->set_handler([=, this](const Request& r) {
      if (r.target == "/meta/client") return Reply::text(200, description);
      if (r.target == "/meta/manifest") return Reply::text(200, manifest_body);
      if (r.target == "/client.jar") {
        ++m_jar_requests;
        return Reply::text(200, kJar);
      }
      return Reply::text(404, "no");
    });
  }
  std::string url() const { return base_url() + "/client.jar"; }
  fs::path jar() const { return m_dir / "home" / "client" / "client.jar"; }
  // The client section is added before signing, so the signature covers it. A null argument leaves
  // the section out altogether, which is the case of a jar without a signed digest.
  std::string manifest_with_client(nlohmann::ordered_json client) {
    auto m = sample_manifest();
    if (!client.is_null()) m["client"] = std::move(client);
    return signed_body(m);
  }
  static inline const std::string kJar = "the published client archive";
  std::atomic<int> m_jar_requests = 0;
};

TEST_F(ClientStep, KeptOrDownloadedByTheDescription) {
  struct Row {
    const char* name;
    bool jar_present;
    nlohmann::ordered_json description;
    int downloads;
  };
  const std::string good256 = sha256(kJar);
  const std::string good1 = sha1(kJar);
  // The description decides whether the jar on disk is kept; the signed manifest holds the right
  // digest in all rows. Digests compare without regard to case, and an empty sha256 counts as
  // absent, so sha1 decides. In the wrong-digest row the jar on disk is good, yet it is fetched
  // once, and the download is accepted because it matches the signed digest.
  const std::vector<Row> rows = {
      {"upper-case sha256 kept", true, {{"client", {{"url", url()}, {"sha256", upper(good256)}}}}, 0},
      {"upper-case sha1 now kept", true, {{"client", {{"url", url()}, {"sha1", upper(good1)}}}}, 0},
      {"empty sha256, good sha1", true, {{"client", {{"url", url()}, {"sha256", ""}, {"sha1", good1}}}}, 0},
      {"wrong sha256", true, {{"client", {{"url", url()}, {"sha256", sha256("other")}}}}, 1},
      {"no jar", false, {{"client", {{"url", url()}, {"sha256", good256}}}}, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(m_dir / "home" / "client");
    if (row.jar_present) write_file(jar(), kJar);
    m_jar_requests = 0;
    stand(row.description.dump(), manifest_with_client({{"sha256", good256}}));
    // A session keeps the metadata it has fetched, so each row needs a new one; with the old one a
    // row would be judged by the previous row's description.
    auto fresh = std::make_shared<qh_sync::SyncSession>(m_session->api, m_session->home_dir, m_session->game_dir,
                                                        m_cache, nullptr, m_cancel.child_token(), m_session->timing);
    auto r = m_rt.block_on(qh_sync::client::sync_client_jar(fresh));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(m_jar_requests.load(), row.downloads);
    EXPECT_EQ(read_file(jar()), kJar);
  }
}

TEST_F(ClientStep, NoSignedDigestRefusesBeforeAnyWrite) {
  // The description carries the correct digest, but that is not enough: without a digest in the
  // signed manifest the step refuses before it creates the client folder or asks for the jar.
  stand(nlohmann::ordered_json{{"client", {{"url", url()}, {"sha256", sha256(kJar)}}}}.dump(),
        manifest_with_client(nullptr));
  auto r = m_rt.block_on(qh_sync::client::sync_client_jar(m_session));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<SyncError::ClientJarNotSigned>());
  EXPECT_EQ(r.error().to_string(), "client.jar отсутствует в подписанном манифесте — отказ (fail-closed)");
  EXPECT_FALSE(fs::exists(m_dir / "home" / "client"));
  EXPECT_EQ(m_jar_requests.load(), 0);
}

TEST_F(ClientStep, WithoutAClientDescriptionTheJarIsFetchedFromAnEmptyAddress) {
  // The archive counts as different and the download has no address: it fails without a
  // request, whatever lies on disk.
  for (const char* description : {R"({"client":null})", "{}"}) {
    SCOPED_TRACE(description);
    // The jar on disk is the correct one in both passes, so the failure cannot be put down to a
    // missing or damaged file.
    write_file(jar(), kJar);
    stand(description, manifest_with_client({{"sha256", sha256(kJar)}}));
    auto fresh = std::make_shared<qh_sync::SyncSession>(m_session->api, m_session->home_dir, m_session->game_dir,
                                                        m_cache, nullptr, m_cancel.child_token(), m_session->timing);
    auto r = m_rt.block_on(qh_sync::client::sync_client_jar(fresh));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<SyncError::VerifiedDownload>()) << r.error().to_string();
    EXPECT_EQ(m_jar_requests.load(), 0);
  }
}

TEST(CheckProgress, ThrottledByTheClockButFirstAndFinalAlwaysSent) {
  using std::chrono::milliseconds;
  struct Report {
    milliseconds at;  // on the injected clock
    std::uint32_t percent;
    bool sent;
  };
  struct Row {
    const char* name;
    std::vector<Report> reports;
  };
  // A report goes out when it is the first, when it is the final one, or when 100 ms have passed
  // since the last one sent. In the last row 60 ms is dropped and 100 ms is sent, as it is
  // measured from 0; had the dropped report restarted the interval, only 40 ms would have passed.
  // 150 ms is then dropped, being 50 ms after the last one sent.
  const std::vector<Row> rows = {
      {"the first is sent whatever its percentage", {{0ms, 40, true}}},
      {"40 and 41 within 100 ms give only the first", {{0ms, 40, true}, {99ms, 41, false}}},
      {"100 ms later the next is sent", {{0ms, 40, true}, {100ms, 41, true}}},
      {"100 % is sent 1 ms after a report", {{0ms, 99, true}, {1ms, 100, true}}},
      {"a dropped report does not restart the interval",
       {{0ms, 10, true}, {60ms, 11, false}, {100ms, 12, true}, {150ms, 13, false}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The clock starts an hour past its epoch, so the first report does not coincide with a
    // default time point.
    const auto origin = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    auto now = origin;
    std::vector<SyncProgress> sent;
    // The clock function reads the variable by reference; assigning to it before a report is what
    // moves time forward, so the test never sleeps.
    qh_sync::client::CheckProgress progress([&](const SyncProgress& p) { sent.push_back(p); }, 100ms,
                                            [&] { return now; });
    std::size_t expected = 0;
    for (const auto& r : row.reports) {
      now = origin + r.at;
      progress.report(r.percent, 100, r.percent);
      expected += r.sent ? 1 : 0;
      ASSERT_EQ(sent.size(), expected) << "report at " << r.at.count() << " ms";
      if (r.sent) {
        EXPECT_EQ(sent.back().percent, static_cast<double>(r.percent));
      }
    }
  }
  std::vector<SyncProgress> sent;
  qh_sync::client::CheckProgress progress([&](const SyncProgress& p) { sent.push_back(p); }, 100ms);
  // The first two arguments are bytes: 1048576 is shown as 1.0, so a megabyte here is 1024 times
  // 1024. The done and total fields carry the percentage out of 100, not the bytes.
  progress.report(1048576, 1048576, 100);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].stage, "Проверка client.jar (1.0/1.0 МБ)");
  EXPECT_EQ(sent[0].phase, SyncPhase::CheckingFiles);
  EXPECT_EQ(sent[0].done, 100u);
  EXPECT_EQ(sent[0].total, 100u);
}

class VersionChange : public SessionStand {
 protected:
  fs::path home() const { return m_dir / "home"; }
  fs::path mods() const { return m_dir / "game" / "mods"; }
};

TEST_F(VersionChange, IdentifierAndMarkerTable) {
  struct Row {
    const char* name;
    std::optional<std::string> version_json;
    std::optional<std::string> marker;
    bool changed;
    std::optional<std::string> marker_after;
  };
  // The identifier is the id, or the jar when the id is empty, or "unknown" when neither gives a
  // usable text. The marker is trimmed but the identifier is not, so " 1.21.1" counts as a change
  // from "1.21.1" and is written with its space. A missing or blank marker is filled in without
  // reporting a change, and an unreadable description leaves the marker alone.
  const std::vector<Row> rows = {
      {"first install", std::nullopt, std::nullopt, false, std::nullopt},
      {"no marker", R"({"id":"1.21.1"})", std::nullopt, false, "1.21.1"},
      {"white-space marker", R"({"id":"1.21.1"})", " \n", false, "1.21.1"},
      {"trimmed marker", R"({"id":"1.21.1"})", "1.21.1\n", false, "1.21.1"},
      {"untrimmed id", R"({"id":" 1.21.1"})", "1.21.1", true, " 1.21.1"},
      {"empty id, jar", R"({"id":"","jar":"1.21.4"})", "1.21.1", true, "1.21.4"},
      {"numeric id", R"({"id":5})", "1.21.1", true, "unknown"},
      {"BOM", "\xEF\xBB\xBF{\"id\":\"1.21.1\"}", "1.21.1", false, "1.21.1"},
      {"not JSON", "{", "1.21.1", false, "1.21.1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(home());
    fs::create_directories(home());
    if (row.version_json) write_file(home() / "client" / "version.json", *row.version_json);
    if (row.marker) write_file(home() / ".game_version", *row.marker);
    // The check also writes the marker, so it is not a mere query: a second call on the same
    // folder would compare with the new value.
    EXPECT_EQ(qh_sync::version_change::check_game_version(home()), row.changed);
    if (row.marker_after) {
      EXPECT_EQ(read_file(home() / ".game_version"), *row.marker_after);
    } else {
      EXPECT_FALSE(fs::exists(home() / ".game_version"));
    }
  }
  // A marker that can't be written reports no change and keeps nothing half-written.
  fs::remove_all(home());
  write_file(home() / "client" / "version.json", R"({"id":"1.21.4"})");
  write_file(home() / ".game_version", "1.21.1");
  // A folder occupies the temporary file's name, so writing the new marker fails before it can
  // take the place of the old one. The versions do differ, 1.21.4 against 1.21.1, yet no change is
  // reported.
  fs::create_directories(home() / ".game_version.tmp");
  const std::size_t failed_writes = count_in_log("Failed to write");
  EXPECT_FALSE(qh_sync::version_change::check_game_version(home()));
  EXPECT_EQ(read_file(home() / ".game_version"), "1.21.1");
  EXPECT_GE(count_in_log("Failed to write"), failed_writes + 1);
}

TEST_F(VersionChange, ClearsTheVersionAfterOneBackup) {
  write_file(home() / "client" / "version.json", R"({"id":"1.21.4"})");
  write_file(home() / ".game_version", "1.21.1");
  // One file in each kind of folder: libraries and natives must go, while java and client must
  // survive the change.
  for (const char* dir : {"libraries/a.jar", "natives/b.so", "java/bin/java", "client/client.jar"}) {
    write_file(home() / dir, "x");
  }
  write_file(mods() / "qh_a.jar", "ours");
  write_file(mods() / "player.jar", "theirs");
  write_file(m_dir / "game" / "config" / "c.toml", "c");
  const std::size_t backups = count_in_log("[UpdateController] Mods backed up");

  EXPECT_TRUE(m_rt.block_on(qh_sync::version_change::handle_version_change(m_session)));
  EXPECT_TRUE(fs::exists(home() / "mods_backup.zip"));
  for (const char* gone : {"libraries", "natives", "assets"}) EXPECT_FALSE(fs::exists(home() / gone)) << gone;
  // The whole mods folder may go only because the backup succeeded; the next test shows what stays
  // when it fails.
  EXPECT_FALSE(fs::exists(mods()));
  EXPECT_TRUE(fs::exists(home() / "java" / "bin" / "java"));
  EXPECT_TRUE(fs::exists(home() / "client" / "client.jar"));
  EXPECT_TRUE(fs::exists(m_dir / "game" / "config" / "c.toml"));
  ASSERT_FALSE(m_progress.empty());
  EXPECT_EQ(m_progress.back().stage, "Версия игры изменилась, очистка данных...");

  // The second caller of the run is told the first outcome and packs nothing.
  const auto before = fs::last_write_time(home() / "mods_backup.zip");
  // A new mod appears after the first backup. A second packing would rewrite the archive, so its
  // unchanged write time and the single log line show that the stored outcome was returned.
  write_file(mods() / "new.jar", "n");
  EXPECT_EQ(m_rt.block_on(qh_sync::session::backup_mods(m_session)), qh_sync::session::BackupOutcome::BackedUp);
  EXPECT_EQ(fs::last_write_time(home() / "mods_backup.zip"), before);
  EXPECT_EQ(count_in_log("[UpdateController] Mods backed up"), backups + 1);
}

TEST_F(VersionChange, FailedBackupKeepsTheOldArchiveAndThePlayersMods) {
  write_file(home() / "client" / "version.json", R"({"id":"1.21.4"})");
  write_file(home() / ".game_version", "1.21.1");
  write_file(home() / "mods_backup.zip", "the previous backup");
  // A folder that is not empty holds the archive's temporary name, so no file can be created there
  // and a plain removal does not clear it.
  fs::create_directories(home() / "mods_backup.zip.tmp" / "blocker");  // the archive can't be built
  write_file(mods() / "qh_a.jar", "ours");
  write_file(mods() / "qh_addon_b.jar", "add-on");
  write_file(mods() / "player.jar", "theirs");
  fs::create_directories(mods() / "qh_folder");

  // A failed backup does not undo the change of version: the call still reports it, and just the
  // treatment of the mods differs.
  EXPECT_TRUE(m_rt.block_on(qh_sync::version_change::handle_version_change(m_session)));
  EXPECT_EQ(read_file(home() / "mods_backup.zip"), "the previous backup");
  // After a failure the launcher's own mod is removed, while the add-on's jar, the player's mod
  // and a folder stay, even though the folder's name also starts with "qh_".
  EXPECT_FALSE(fs::exists(mods() / "qh_a.jar"));
  EXPECT_TRUE(fs::exists(mods() / "qh_addon_b.jar"));
  EXPECT_TRUE(fs::exists(mods() / "player.jar"));
  EXPECT_TRUE(fs::exists(mods() / "qh_folder"));
  EXPECT_FALSE(fs::exists(home() / "libraries"));
}

// While it lives, the process acts as a player's account, which can't read what
// another user made its own: as the user "nobody" when it runs as root (whom no mode
// keeps out), otherwise as itself.
class AsThePlayer {
 public:
  AsThePlayer() : m_root(::geteuid() == 0) {
    // The group has to change first, because the process may no longer set it once its effective
    // user is not root. With glibc these calls apply to all threads of the process, so the
    // runtime's threads act as the player too.
    if (m_root) m_ok = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
  }
  ~AsThePlayer() {
    // The user comes back before the group for the same reason: setting the group needs root
    // again. The return is possible because seteuid leaves the saved user id at 0.
    if (!m_root) return;
    (void)::seteuid(0);
    (void)::setegid(0);
    (void)::prctl(PR_SET_DUMPABLE, 1);  // the change of user cleared it
  }
  // A copy's destructor would give root back while the original is still meant to act as the
  // player.
  AsThePlayer(const AsThePlayer&) = delete;
  AsThePlayer& operator=(const AsThePlayer&) = delete;
  [[nodiscard]] bool ok() const { return m_ok; }

 private:
  bool m_root;
  // Stays true when the process is not root, since there is then nothing to switch.
  bool m_ok = true;
};

// A mods folder that the player's account can't read (as one made by a game once run
// as root) can't be backed up: it stays where the player sees it, whole, instead of
// going to a hidden folder that nothing removes; also in a change gone through again,
// which adds to the backup only what it found of the player's: a walk that fails is
// never "nothing to back up".
TEST_F(VersionChange, AModsFolderThePlayerCannotReadStaysWhereItIs) {
  for (const bool again : {false, true}) {
    SCOPED_TRACE(again ? "a change gone through again" : "a change");
    if (::geteuid() == 0) {
      for (const auto& entry : fs::recursive_directory_iterator(m_dir)) {
        // The previous pass gave the tree to the player's account; taking it back lets both passes
        // start with the same ownership. lchown changes a link itself, not its target.
        ASSERT_EQ(::lchown(entry.path().c_str(), 0, 0), 0);
      }
    }
    fs::remove_all(home());
    fs::remove_all(m_dir / "game");
    m_session->mods_backed_up.store(false);  // as each run does before its change
    write_file(home() / "client" / "version.json", R"({"id":"1.21.4"})");
    // In the second pass the marker already equals the new version, so comparing versions finds
    // nothing. The pending file written next is what makes the change go on.
    write_file(home() / ".game_version", again ? "1.21.4" : "1.21.1");
    if (again) write_file(home() / qh_sync::version_change::kChangePending, "1");
    write_file(home() / "mods_backup.zip", "the previous backup");
    write_file(home() / "libraries" / "a.jar", "x");
    write_file(mods() / "player.jar", "theirs");
    write_file(mods() / "qh_a.jar", "ours");
    const bool root = ::geteuid() == 0;
    if (root) {
      // Everything is the player's but the mods folder, which only root may enter.
      ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
      // The recursive walk below yields what lies inside the folder but not the folder itself, so
      // that one is handed over separately.
      ASSERT_EQ(::chown(m_dir.c_str(), 65534, 65534), 0);
      for (auto it = fs::recursive_directory_iterator(m_dir); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == mods()) {
          // Without this the walk would descend into the mods folder and give its files to the
          // player. An explicit iterator is used because a range-based loop offers no way to skip
          // a folder.
          it.disable_recursion_pending();
          continue;
        }
        ASSERT_EQ(::lchown(it->path().c_str(), 65534, 65534), 0) << it->path();
      }
    }
    // As root, the folder stays root's and mode 0700 shuts the player out. Otherwise the test's
    // own user owns it, and just mode 0 keeps that user from reading it.
    ASSERT_EQ(::chmod(mods().c_str(), root ? 0700 : 0), 0);
    const std::size_t failures = count_in_log("Failed to backup mods");
    bool changed = false;
    {
      // The inner scope ends the switch of user before the checks, which need the original rights
      // to change modes and read the files.
      AsThePlayer player;
      EXPECT_TRUE(player.ok());
      if (player.ok()) changed = m_rt.block_on(qh_sync::version_change::handle_version_change(m_session));
    }
    const fs::path aside = m_dir / "game" / qh_sync::version_change::kModsSetAside;
    // The result is ignored because one of the two folders is expected not to exist; trying both
    // lets the checks read the mods even if they were moved.
    for (const fs::path& folder : {mods(), aside}) (void)::chmod(folder.c_str(), 0755);  // wherever it is now
    EXPECT_TRUE(changed);
    EXPECT_EQ(count_in_log("Failed to backup mods"), failures + 1);
    EXPECT_EQ(read_file(mods() / "player.jar"), "theirs");
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_EQ(read_file(home() / "mods_backup.zip"), "the previous backup");
    // The libraries are cleared although the backup failed; the failure protects the mods and
    // nothing else.
    EXPECT_FALSE(fs::exists(home() / "libraries"));
  }
}

// A backup whose flush fails is a failed backup: the player's mods stay; so does the
// previous archive when the new one could not be flushed before taking its name.
TEST_F(VersionChange, ABackupThatDoesNotReachTheDiskIsAFailedOne) {
  struct Case {
    const char* name;
    fs::path failing;                          // the flush that fails
    int error;                                 // with this error
    std::optional<std::string> archive_after;  // none: the new archive
  };
  // The failing path decides the stage. A failed flush of the temporary file comes before the
  // rename, so the previous archive keeps its name. A failed flush of the folder comes after it,
  // so the new archive is already in place, yet the backup still counts as failed.
  const Case cases[] = {{"the archive", home() / "mods_backup.zip.tmp", EIO, "the previous backup"},
                        {"the archive, on ext4 after its journal was aborted", home() / "mods_backup.zip.tmp", EROFS,
                         "the previous backup"},
                        {"its folder after the rename", home(), EIO, std::nullopt},
                        {"its folder after the rename, on ext4 after its journal was aborted", home(), EROFS,
                         std::nullopt}};
  // Removes the fault when a check leaves the test early. The installed function refers to locals
  // by reference and must not outlive them.
  struct NoFault {
    ~NoFault() { qh_sync::flush::set_fault({}); }
  } no_fault;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    fs::remove_all(mods());
    write_file(home() / "client" / "version.json", R"({"id":"1.21.4"})");
    write_file(home() / ".game_version", "1.21.1");
    write_file(home() / "mods_backup.zip", "the previous backup");
    write_file(mods() / "player.jar", "theirs");
    write_file(mods() / "qh_a.jar", "ours");
    const std::size_t failures = count_in_log("Failed to backup mods");
    std::size_t asked = 0;
    qh_sync::flush::set_fault([&](const fs::path& path) {
      // Flushes of other paths succeed, so exactly one stage fails; the counter shows that this
      // stage was reached, and reached once.
      if (path != c.failing) return std::error_code();
      ++asked;
      return std::error_code(c.error, std::generic_category());
    });
    m_session->mods_backed_up.store(false);  // as each run does before its change
    EXPECT_TRUE(m_rt.block_on(qh_sync::version_change::handle_version_change(m_session)));
    qh_sync::flush::set_fault({});
    EXPECT_EQ(asked, 1u);
    EXPECT_EQ(count_in_log("Failed to backup mods"), failures + 1);
    // The player's mod stays in both stages, even where a complete new archive exists, because the
    // flush did not confirm it.
    EXPECT_EQ(read_file(mods() / "player.jar"), "theirs");
    EXPECT_FALSE(fs::exists(mods() / "qh_a.jar"));
    EXPECT_FALSE(fs::exists(home() / "mods_backup.zip.tmp"));
    if (c.archive_after) {
      EXPECT_EQ(read_file(home() / "mods_backup.zip"), *c.archive_after);
    } else {
      expect_backup_holds(home() / "mods_backup.zip", {{"player.jar", "theirs"}, {"qh_a.jar", "ours"}});
    }
  }
}

// The outcome of the backup that back_up_mods made.
std::optional<qh_sync::session::BackupOutcome>& backup_outcome() {
  // Empty means that the step never ran, which a plain outcome could not express. The value lasts
  // for the whole process, so reset it before use.
  static std::optional<qh_sync::session::BackupOutcome> outcome;
  return outcome;
}
// Runs inside run_steps and so uses the session as the run has prepared it, which is what the last
// part of the next test relies on.
asio::awaitable<StepResult> back_up_mods(RunState& run) {
  backup_outcome() = co_await qh_sync::session::backup_mods(run.session());
  co_return StepResult{};
}

// Only a folder holding a file of the player's replaces the backup: the launcher's own
// files, which it can download or make again, are its mods directly in mods, its mods
// where the manifest's keys put them, the jars of the add-ons that the add-on state
// names, and what a cut-off step left (an add-on's download, an unpack's temporary);
// the archive they would replace may hold the player's mods of an earlier version
// change. Anything else is the player's, whatever its name, hidden ones included, and
// kept in the archive; links are no one's, as no archive keeps them.
TEST_F(VersionChange, OnlyAFileOfThePlayersReplacesTheBackup) {
  qh_sync::FileManifest manifest;
  // On disk the file name gets a prefix and the folder stays: "a.jar" is "qh_a.jar" and
  // "extra/c.jar" is "extra/qh_c.jar".
  for (const char* key : {"a.jar", "extra/c.jar"}) manifest.mods.insert_or_assign(key, qh_sync::FileEntry{});
  m_session->manifest_slot.store(manifest);
  const fs::path data = m_dir / "data";
  qh_addons::state::InstalledAddon addon;
  addon.slug = "b";
  // The size and digest match the bytes "add-on", which are 6 long and are what the cases write as
  // this add-on's jar.
  addon.files = {{.file_name = "b.jar", .size = 6, .sha256 = sha256("add-on")}};
  fs::create_directories(data);
  qh_addons::state::save_addons_state(data, {{"b", addon}});
  // Confirms that the saved state can be read back; otherwise the add-on cases would run against
  // an empty state.
  ASSERT_EQ(qh_addons::state::load_addons_state(data).size(), 1u);
  m_session->addons_data_dir = data;
  // The text in files also names the owner: "theirs" and "hidden" mark what is the player's, and
  // the second half of the loop relies on that.
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // in the mods folder
    bool replaced;
    std::map<std::string, std::string> links = {};  // in the mods folder, to these targets
  };
  // Several cases differ by place alone. "extra/qh_c.jar" is the launcher's because the manifest
  // has "extra/c.jar", but "extra/qh_mine.jar" beside it has no such key and is the player's.
  // Directly in mods the prefix is enough, as with "qh_old.jar". A temporary's or download's name
  // excuses a file in the launcher's places but not in a folder of the player's. The links do not
  // make the backup replaceable, whether their target exists or not.
  const Case cases[] = {
      {"the launcher's mods and an installed add-on", {{"qh_a.jar", "ours"}, {"qh_addon_b.jar", "add-on"}}, false},
      {"the launcher's mod in a folder", {{"qh_a.jar", "ours"}, {"extra/qh_c.jar", "ours too"}}, false},
      {"an older version's mod", {{"qh_old.jar", "ours"}}, false},
      {"an add-on's download cut off", {{"qh_a.jar", "ours"}, {"qh_addon_other.jar.part", "half"}}, false},
      {"unpack temporaries in mods and in the launcher's folder",
       {{"extra/qh_c.jar", "ours"}, {".qh-part.qh_a.jar.Ab12Cd", "half"}, {"extra/.qh-part.qh_c.jar.Xy34Zw", "half"}},
       false},
      {"a link", {{"qh_a.jar", "ours"}}, false, {{"linked.jar", "/nonexistent/x.jar"}, {"folder", "/tmp"}}},
      {"a player's hidden file", {{"qh_a.jar", "ours"}, {".mymod.jar", "theirs"}}, true},
      {"a mod manager's hidden folder", {{"qh_a.jar", "ours"}, {".index/mymod.pw.toml", "theirs"}}, true},
      {"hidden names", {{"qh_a.jar", "ours"}, {".cache/x.jar", "hidden"}, {".index", "hidden"}}, true},
      {"a player's hidden file in the launcher's folder", {{"extra/qh_c.jar", "ours"}, {"extra/.mine.jar", "theirs"}},
       true},
      {"a player's file named as the launcher's, in the launcher's folder",
       {{"extra/qh_c.jar", "ours"}, {"extra/qh_mine.jar", "theirs"}}, true},
      {"an unpack temporary's name in a folder of the player's", {{"my-stuff/.qh-part.x.jar.Ab12Cd", "theirs"}}, true},
      {"an add-on download's name in a folder of the player's", {{"my-stuff/qh_addon_x.jar.part", "theirs"}}, true},
      {"an unpack temporary's name beside the player's file in the launcher's folder",
       {{"extra/qh_c.jar", "ours"}, {"extra/p.jar", "theirs"}, {"extra/.qh-part.qh_c.jar.Ab12Cd", "half"}}, true},
      {"a download's name that no add-on jar may have", {{"qh_a.jar", "ours"}, {"qh_addon_notes.txt.part", "theirs"}},
       true},
      {"a player's mod", {{"qh_a.jar", "ours"}, {"player.jar", "theirs"}}, true},
      {"a player's mod in a folder", {{"qh_a.jar", "ours"}, {"pack/deep/p.jar", "theirs"}}, true},
      {"a player's mod in the launcher's folder", {{"extra/qh_c.jar", "ours"}, {"extra/p.jar", "theirs"}}, true},
      {"a player's hidden file in a folder", {{"qh_a.jar", "ours"}, {"my-stuff/.keep", "theirs"}}, true},
      {"a player's file named as the launcher's, in a folder", {{"my-stuff/qh_notes.jar", "theirs"}}, true},
      {"an add-on's name that no installed add-on has", {{"qh_a.jar", "ours"}, {"qh_addon_mine.jar", "theirs"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(mods());
    write_file(home() / "mods_backup.zip", "the previous backup");
    for (const auto& [name, bytes] : c.files) write_file(mods() / name, bytes);
    for (const auto& [name, target] : c.links) fs::create_symlink(target, mods() / name);
    m_session->mods_backed_up.store(false);  // as each run does before its change
    const auto outcome =
        m_rt.block_on(qh_sync::session::backup_mods(m_session, qh_sync::session::BackupMode::Replace));
    if (c.replaced) {
      EXPECT_EQ(outcome, qh_sync::session::BackupOutcome::BackedUp);
      // Replacing packs the whole folder once one file of the player's is found, so the launcher's
      // files and temporaries are expected in the archive too.
      expect_backup_holds(home() / "mods_backup.zip", c.files);
    } else {
      EXPECT_EQ(outcome, qh_sync::session::BackupOutcome::NothingToBackUp);
      EXPECT_EQ(read_file(home() / "mods_backup.zip"), "the previous backup");
    }

    // A change gone through again adds to the backup exactly what is the player's.
    std::map<std::string, std::string> players;
    for (const auto& [name, bytes] : c.files) {
      if (bytes == "theirs" || bytes == "hidden") players.emplace(name, bytes);
    }
    // With the old archive gone, what the next call adds is all that the new one can hold.
    fs::remove(home() / "mods_backup.zip");
    m_session->mods_backed_up.store(false);
    const auto added = m_rt.block_on(qh_sync::session::backup_mods(m_session, qh_sync::session::BackupMode::Add));
    EXPECT_EQ(added, players.empty() ? qh_sync::session::BackupOutcome::NothingToBackUp
                                     : qh_sync::session::BackupOutcome::BackedUp);
    std::map<std::string, std::string> archived;
    // When there was nothing to add no archive opens, archived stays empty, and that equals the
    // empty list of the player's files.
    if (auto zip = qh_sync::zipx::open_zip(home() / "mods_backup.zip")) {
      for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        const std::string name = *zip->name(i);
        auto bytes = zip->read(i, 1 << 20);
        ASSERT_TRUE(bytes) << bytes.error().to_string();
        // Folder entries end with a slash and are passed over, since just files are compared.
        if (name.ends_with('/')) continue;
        archived[name] = std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      }
    }
    EXPECT_EQ(archived, players);
  }

  // A run tells the backup where the add-on state lies, from its add-ons context.
  fs::remove_all(mods());
  write_file(home() / "mods_backup.zip", "the previous backup");
  write_file(mods() / "qh_a.jar", "ours");
  write_file(mods() / "qh_addon_b.jar", "add-on");
  // With the session's folder cleared, the add-on state can be found only through the context
  // given to the run. If the run did not pass it on, "qh_addon_b.jar" would count as the player's,
  // like "qh_addon_mine.jar" above, and the previous backup would be replaced.
  m_session->addons_data_dir.clear();
  m_session->mods_backed_up.store(false);
  backup_outcome().reset();
  qh_addons::service::AddonsContext addons;
  addons.data_dir = data;
  qh_sync::pipeline::RunInputs in;
  in.game_dir = m_session->game_dir;
  in.cancel = m_session->cancel;
  in.session = m_session;
  in.serial = true;
  in.addons = addons;
  const StepEntry steps[] = {{SyncStep::VersionChange, &back_up_mods}};
  EXPECT_TRUE(m_rt.block_on(qh_sync::pipeline::run_steps(std::move(in), steps)));
  EXPECT_EQ(backup_outcome(), qh_sync::session::BackupOutcome::NothingToBackUp);
  EXPECT_EQ(read_file(home() / "mods_backup.zip"), "the previous backup");
}

TEST_F(VersionChange, TwoCallersAtOnceShareTheOneBackupAndItsOutcome) {
  write_file(mods() / "qh_a.jar", "ours");
  write_file(mods() / "player.jar", "theirs");
  fs::create_directories(home() / "mods_backup.zip.tmp" / "blocker");  // the archive can't be built
  const std::size_t failures = count_in_log("Failed to backup mods");
  // The session is passed as an argument, so the coroutine holds its own copy instead of relying
  // on a capture inside a temporary lambda.
  auto outcomes = m_rt.block_on([](std::shared_ptr<qh_sync::SyncSession> s)
                                    -> asio::awaitable<std::vector<qh_sync::session::BackupOutcome>> {
    qh_rt::TaskSet<qh_sync::session::BackupOutcome> set(co_await asio::this_coro::executor);
    set.spawn(qh_sync::session::backup_mods(s));
    set.spawn(qh_sync::session::backup_mods(s));
    std::vector<qh_sync::session::BackupOutcome> out;
    // The loop ends when join_next has no task left. The inner test passes over a task that gave
    // no result, so the size check below also proves that both calls finished normally.
    while (auto next = co_await set.join_next()) {
      if (*next) out.push_back(**next);
    }
    co_return out;
  }(m_session));
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto outcome : outcomes) EXPECT_EQ(outcome, qh_sync::session::BackupOutcome::Failed);
  // Both callers got Failed, but one new log line means that one attempt was made: the second
  // caller waited for the first and took over its outcome.
  EXPECT_EQ(count_in_log("Failed to backup mods"), failures + 1);
}

}  // namespace

}  // namespace QH_TEST_FILE
