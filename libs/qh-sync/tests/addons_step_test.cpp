/*
 * Runs the add-on step against a test server and checks what it leaves in the mods folder, the
 * state file, the log and the progress reports. A test first fills the replies with serve_list()
 * and serve_jar(), puts jars and a state file on disk, then calls step(). The server handler and
 * the tests share those replies and the recorded request times under one mutex. Two tests spawn
 * the step as a task instead, so they can cancel it or start an install while its download is held
 * up.
 */
#include "qh_sync/addons_step.hpp"

#include <gtest/gtest.h>

#include <map>

#include "log_capture.hpp"
#include "qh_addons/service.hpp"
#include "qh_testkit/signer.hpp"
#include "sync_stand.hpp"

namespace qh_sync::test {
namespace QH_TEST_FILE {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

Json file_entry(const std::string& name, const std::string& bytes) {
  return Json{{"fileName", name}, {"size", bytes.size()}, {"sha256", qh_testkit::sha256_hex(bytes)}};
}
Json addon(const std::string& slug, Json files) {
  return Json{{"slug", slug}, {"name", slug + " name"}, {"files", std::move(files)}};
}

// The paths hang together: the context's data_dir is m_dir/data, where state() looks for the state
// file, and step() passes m_dir/game, under which mods() lies. Changing one without the other
// makes the tests look in the wrong folder.
class AddonsStep : public SessionStand {
 protected:
  void SetUp() override {
    SessionStand::SetUp();
    std::filesystem::create_directories(m_dir / "data");
    m_context.api = m_session->api;
    m_context.data_dir = m_dir / "data";
    m_context.hash_cache = m_cache;
    m_context.timing.list_timeout = 2s;
    // Both pauses are cut to 1 ms so that a test which runs into them does not slow the suite.
    m_context.timing.verify = {.pause_unit = 1ms, .remove_pause = 1ms};
    m_server->set_handler([this](const Request& r) {
      // Held for the whole handler, because a test may swap replies or read the recorded times
      // while a request is being answered.
      std::lock_guard lock(m_mutex);
      if (r.target == "/api/addons") {
        m_list_times.push_back(Clock::now());
        return m_list;
      }
      // Noted before the lookup, so a request that ends in 404 has its time recorded as well.
      if (r.target.starts_with("/api/addons/download/")) m_jar_times.push_back(Clock::now());
      auto it = m_jars.find(r.target);
      return it == m_jars.end() ? Reply::text(404, "") : it->second;
    });
  }
  // Signs the whole {"addons": [...]} document, since the step turns away a list whose signature
  // fails. A test that wants a refused list has to set m_list itself.
  void serve_list(Json addons) {
    std::lock_guard lock(m_mutex);
    m_list = Reply::text(200, signer().sign_addon_list(Json{{"addons", std::move(addons)}}).dump());
  }
  // Keyed by the full request target, so serving the same name again replaces the earlier reply. A
  // jar with no entry here answers 404.
  void serve_jar(const std::string& name, Reply reply) {
    std::lock_guard lock(m_mutex);
    m_jars["/api/addons/download/" + name] = std::move(reply);
  }
  std::expected<void, SyncError> step() {
    return m_rt.block_on(addons::sync_addons(m_context, m_dir / "game", m_session->progress, m_cancel.child_token()));
  }
  std::filesystem::path mods() const { return m_dir / "game" / "mods"; }
  std::filesystem::path state() const { return m_dir / "data" / "addons-state.json"; }
  std::vector<std::string> state_keys() {
    std::vector<std::string> keys;
    for (const auto& r : qh_addons::state::load_addons_state(m_dir / "data")) keys.push_back(r.key);
    return keys;
  }
  // Gives a copy taken under the lock, so a test can walk the reports without holding it.
  std::vector<SyncProgress> progress() {
    std::lock_guard lock(m_progress_mutex);
    return m_progress;
  }

  qh_addons::service::AddonsContext m_context;
  std::mutex m_mutex;
  // Until serve_list() is called the list is unavailable; UnavailableListTouchesNothing relies on
  // this for its first run.
  Reply m_list = Reply::text(503, "down");
  std::map<std::string, Reply> m_jars;
  std::vector<Clock::time_point> m_list_times;
  std::vector<Clock::time_point> m_jar_times;
};

TEST_F(AddonsStep, UnavailableListTouchesNothing) {
  // The log may already hold this line, so the count before the run is kept and one more is
  // expected after it.
  const auto skipped = count_in_log("[IPC] Addon reconcile skipped (list unavailable): API request failed: 503");
  ASSERT_TRUE(step());
  EXPECT_EQ(count_in_log("[IPC] Addon reconcile skipped (list unavailable): API request failed: 503"), skipped + 1);
  EXPECT_FALSE(std::filesystem::exists(mods()));
  EXPECT_FALSE(std::filesystem::exists(state()));

  // A list whose signature fails is the same.
  {
    std::lock_guard lock(m_mutex);
    m_list = Reply::text(200, R"({"addons": [], "signature": "AAAA"})");
  }
  ASSERT_TRUE(step());
  EXPECT_FALSE(std::filesystem::exists(mods()));
}

// With no state file the step still tidies the folder. Only a jar that has the qh_addon_ prefix
// and is missing from the list goes: stale.jar is removed, x.jar stays because it is listed
// although not installed, and qh_sync_mod.jar stays because it lacks the prefix.
TEST_F(AddonsStep, NothingInstalledStillCleansAndWrites) {
  serve_list(Json::array({addon("a", Json::array({file_entry("x.jar", "X")}))}));
  write_file(mods() / "qh_addon_stale.jar", "s");
  write_file(mods() / "qh_addon_x.jar", "listed, not installed");
  write_file(mods() / "qh_sync_mod.jar", "synchronised");
  ASSERT_TRUE(step());
  EXPECT_FALSE(std::filesystem::exists(mods() / "qh_addon_stale.jar"));
  EXPECT_TRUE(std::filesystem::exists(mods() / "qh_addon_x.jar"));
  EXPECT_TRUE(std::filesystem::exists(mods() / "qh_sync_mod.jar"));
  // Compares the exact text, so a change of indentation or a newline at the end fails here.
  EXPECT_EQ(read_file(state()), "{\n  \"installed\": {}\n}");
}

TEST_F(AddonsStep, RefetchesChangedJarsAndForgetsUnlistedAddons) {
  const std::string extra(3000, 'e');
  const std::string shared = "shared bytes";
  Json shared_upper = file_entry("shared.jar", shared);
  // Add-on "a" gives the digest of shared.jar in upper case and "b" in lower case. The one file on
  // disk has to satisfy both, so the comparison must ignore case; otherwise shared.jar would be
  // requested and the zero count below would fail.
  shared_upper["sha256"] = upper(shared_upper["sha256"].get<std::string>());
  serve_list(Json::array({addon("a", Json::array({file_entry("extra.jar", extra), shared_upper})),
                          addon("b", Json::array({file_entry("shared.jar", shared)}))}));
  serve_jar("extra.jar", Reply::text(200, extra));
  // The entries hold only a slug. After the run the name of "a" reads "a name", which can only
  // have come from the list, so the step refreshes the stored entries too.
  write_file(state(), R"({"installed": {"gone": {"slug": "gone"}, "a": {"slug": "a"}, "b": {"slug": "b"}}})");
  write_file(mods() / "qh_addon_shared.jar", shared);
  write_file(mods() / "qh_addon_extra.jar", "outdated");
  const auto gone_lines = count_in_log("[IPC] Installed addon 'gone' no longer on backend — removed");

  ASSERT_TRUE(step());
  EXPECT_EQ(read_file(mods() / "qh_addon_extra.jar"), extra);
  EXPECT_EQ(requests_to("/api/addons/download/extra.jar"), 1u);
  EXPECT_EQ(requests_to("/api/addons/download/shared.jar"), 0u);
  EXPECT_EQ(state_keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(qh_addons::state::load_addons_state(m_dir / "data")[0].addon.name, "a name");
  EXPECT_EQ(count_in_log("[IPC] Installed addon 'gone' no longer on backend — removed"), gone_lines + 1);

  const auto records = progress();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.front().stage, "Обновление дополнения: extra.jar");
  // The first report comes before a speed is known, and the last one at 100 percent has one. In
  // between done stays 0 of 1 even at the end, so the percent alone shows how far the file has
  // come.
  EXPECT_EQ(records.front().percent, 0.0);
  EXPECT_FALSE(records.front().speed_mb_s);
  EXPECT_EQ(records.back().percent, 100.0);
  EXPECT_TRUE(records.back().speed_mb_s);
  for (const auto& p : records) {
    EXPECT_EQ(p.phase, SyncPhase::InstallingMods);
    EXPECT_EQ(p.done, 0u);
    EXPECT_EQ(p.total, 1u);
    EXPECT_FALSE(p.detail);
  }

  // Everything current now: a second run downloads nothing and reports nothing.
  m_server->clear_log();
  // Clearing the server log does not clear the collected reports, so their number is remembered
  // and must not grow.
  const auto reports = progress().size();
  ASSERT_TRUE(step());
  EXPECT_EQ(requests_to("/api/addons/download/extra.jar"), 0u);
  EXPECT_EQ(progress().size(), reports);
}

// Two kinds of refusal: a file without a digest fails the whole step, while a bad file name is
// skipped with one warning and the step succeeds. An empty error in a case marks the second kind.
TEST_F(AddonsStep, RefusalsKeepTheStateFile) {
  // Written on one line, unlike the indented form the step writes, so any rewrite of the file
  // shows up in the comparison at the end.
  const std::string text = R"({"installed": {"a": {"slug": "a"}}})";
  const struct {
    const char* name;
    Json file;
    std::string error;
  } cases[] = {
      {"no digest", Json{{"fileName", "x.jar"}, {"size", 1}},
       "Отказ в загрузке addon x.jar: отсутствует ожидаемый хеш (требуется проверка целостности)"},
      // A name that is not a plain jar name is passed over with a WARN line, not
      // reduced to its last part (which could name the player's own jar).
      {"not a jar", file_entry("extra.zip", "Z"), ""},
      {"climbing name", file_entry("..", "Z"), ""},
      {"a name in a folder", file_entry("libs/x.jar", "Z"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_list(Json::array({addon("a", Json::array({c.file}))}));
    serve_jar("x.jar", Reply::text(200, "X"));
    // The cases share one folder, and a skipped name lets the step finish and write its state, so
    // both files are put back for each case.
    write_file(state(), text);
    write_file(mods() / "x.jar", "the player's own");
    const auto refused = count_in_log("[WARN] [IPC] Refused addon file name (reconcile): ");
    auto r = step();
    EXPECT_EQ(read_file(mods() / "x.jar"), "the player's own");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(count_in_log("[WARN] [IPC] Refused addon file name (reconcile): "), refused + 1);
      EXPECT_EQ(requests_to("/api/addons/download/x.jar"), 0u);
      continue;
    }
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<SyncError::Other>());
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_EQ(requests_to("/api/addons/download/x.jar"), 0u);
    EXPECT_EQ(read_file(state()), text);
  }
}

TEST_F(AddonsStep, CancelledDownloadIsACancelledRun) {
  const std::string jar(200000, 'j');
  serve_list(Json::array({addon("a", Json::array({file_entry("x.jar", jar)}))}));
  Reply stalled = Reply::text(200, jar);
  // The reply is held after 1000 of its 200000 bytes, which keeps the download unfinished until
  // the token is cancelled.
  stalled.stall_after = 1000;
  serve_jar("x.jar", stalled);
  write_file(state(), R"({"installed": {"a": {"slug": "a"}}})");
  write_file(mods() / "qh_addon_x.jar", "older");

  auto token = m_cancel.child_token();
  auto task = m_rt.spawn(addons::sync_addons(m_context, m_dir / "game", {}, token));
  // Waits up to 500 times 5 ms, 2.5 s in all, for the jar request; the further 50 ms let the first
  // bytes arrive, so the cancel lands in the middle of the body.
  for (int i = 0; i < 500 && requests_to("/api/addons/download/x.jar") == 0; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  token.cancel();
  auto joined = m_rt.block_on(task.join());
  // Two results are nested: the outer one says the task was joined, the inner one is what the step
  // returned.
  ASSERT_TRUE(joined);
  ASSERT_FALSE(*joined);
  EXPECT_TRUE(joined->error().is<SyncError::Cancelled>()) << joined->error().to_string();
  // The old jar must outlive a broken download, and no partial file may stay beside it.
  EXPECT_EQ(read_file(mods() / "qh_addon_x.jar"), "older");
  EXPECT_FALSE(std::filesystem::exists(mods() / "qh_addon_x.jar.part"));
}

TEST_F(AddonsStep, InstallWaitsForTheStep) {
  const std::string jar(5000, 'j');
  serve_list(Json::array({addon("a", Json::array({file_entry("x.jar", jar)}))}));
  Reply slow = Reply::text(200, jar);
  slow.stall_after = 100;
  slow.stall_for = 300ms;
  serve_jar("x.jar", slow);
  write_file(state(), R"({"installed": {"a": {"slug": "a"}}})");

  auto step_task = m_rt.spawn(addons::sync_addons(m_context, m_dir / "game", {}, m_cancel.child_token()));
  // The install starts only once the step has asked for its jar. That makes the first recorded
  // list request the step's and the second the install's.
  for (int i = 0; i < 500 && requests_to("/api/addons/download/x.jar") == 0; ++i) std::this_thread::sleep_for(5ms);
  auto install_task = m_rt.spawn(
      qh_addons::service::install_addon(m_context, m_dir / "game", "a", [](std::uint8_t, double) {}));
  auto stepped = m_rt.block_on(step_task.join());
  auto installed = m_rt.block_on(install_task.join());
  ASSERT_TRUE(stepped);
  EXPECT_TRUE(*stepped);
  ASSERT_TRUE(installed);
  EXPECT_TRUE(*installed);
  std::lock_guard lock(m_mutex);
  // The step's download stalls 300 ms before its end; the install asks for the list
  // only after that.
  ASSERT_EQ(m_list_times.size(), 2u);
  ASSERT_FALSE(m_jar_times.empty());
  // The jar request is timed on arrival and its body takes at least 300 ms more. An install
  // running alongside the step would ask for the list within a few milliseconds and fail this.
  EXPECT_GE(m_list_times[1], m_jar_times[0] + 300ms);
}

// The same stale jar is used for both runs: without an add-on context the step succeeds and leaves
// it, with one it removes it.
TEST_F(AddonsStep, RunInputsCarryTheContext) {
  serve_list(Json::array());
  write_file(mods() / "qh_addon_stale.jar", "s");
  pipeline::RunState run;
  run.inputs.game_dir = m_dir / "game";
  ASSERT_TRUE(m_rt.block_on(addons::addons_step(run)));  // no add-on access: nothing done
  EXPECT_TRUE(std::filesystem::exists(mods() / "qh_addon_stale.jar"));
  run.inputs.addons = m_context;
  ASSERT_TRUE(m_rt.block_on(addons::addons_step(run)));
  EXPECT_FALSE(std::filesystem::exists(mods() / "qh_addon_stale.jar"));
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_sync::test
