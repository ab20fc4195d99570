// The whole synchronisation run over a small synthetic signed game: an empty home
// synchronised in parallel and in serial mode, a second run that only asks for
// metadata, and single corruptions repaired with one request each.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "game_stand.hpp"
#include "log_capture.hpp"
#include "qh_sync/run.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_sync::test;
using qh_sync::SyncPhase;
namespace fs = std::filesystem;

// The run's wall clock: a fixed instant, so the integrity marker is the same in every run.
constexpr double kNow = 1.8e12;

class SyncRunEndToEnd : public GameStand {
 protected:
  std::expected<void, qh_sync::SyncError> run_once(bool serial) {
    fresh();
    {
      std::lock_guard lock(m_progress_mutex);
      m_progress.clear();
    }
    m_server->clear_log();
    qh_sync::pipeline::RunInputs in;
    in.game_dir = game_dir();
    in.progress = m_session->progress;
    in.cancel = m_session->cancel;
    in.session = m_session;
    in.install_time = "2026-01-02T03:04:05.678Z";
    in.serial = serial;
    in.wall_clock = [] { return kNow; };
    // Everything logged after this line belongs to this run.
    m_log_mark = "[Test] run " + std::to_string(++m_runs);
    qh_log::info(m_log_mark);
    return m_rt.block_on(qh_sync::pipeline::run_sync(std::move(in)));
  }

  // The step names of the "[Perf] sync <name>: <ms> ms" lines of the last run, in order.
  std::vector<std::string> perf_steps() const {
    static const std::set<std::string> kNames = {"manifest+integrity", "client", "version-change", "libraries",
                                                 "natives", "assets", "foreign-mods", "overrides",
                                                 "addons", "java", "total"};
    const std::string all = LogCapture::flushed_text();
    std::vector<std::string> names;
    // The last such mark: another test of the program may have logged the same one.
    const auto from = all.rfind(m_log_mark + "\n");
    if (from == std::string::npos) return names;
    const std::string tag = "[Perf] sync ";
    for (auto at = all.find(tag, from); at != std::string::npos; at = all.find(tag, at + 1)) {
      const auto start = at + tag.size();
      const auto colon = all.find(':', start);
      const std::string name = all.substr(start, colon - start);
      if (kNames.contains(name)) names.push_back(name);
    }
    return names;
  }

  std::size_t file_requests() const {
    std::size_t n = 0;
    for (const auto& r : m_server->requests()) n += r.target.starts_with("/meta/") ? 0 : 1;
    return n;
  }

  // Every file and folder under the home and game folders with its bytes; the hash
  // cache and the version file's source key only by name (they hold modification times).
  std::map<std::string, std::string> tree() const {
    std::map<std::string, std::string> out;
    for (const auto& [root, label] : {std::pair{home(), "home/"}, std::pair{game_dir(), "game/"}}) {
      for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = label + fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory()) {
          out[name] = "<folder>";
        } else {
          const auto file = entry.path().filename();
          const bool timed = file == ".hash_cache.json" || file == ".version_json_source";
          out[name] = timed ? "<holds times>" : read_file(entry.path());
        }
      }
    }
    return out;
  }

  void empty_folders() {
    fs::remove_all(home());
    fs::remove_all(game_dir());
    fs::create_directories(home());
  }

  std::string m_log_mark;
  int m_runs = 0;
};

TEST_F(SyncRunEndToEnd, EmptyHomeGetsThePublishedFilesAndASecondRunOnlyAsksForMetadata) {
  empty_folders();
  auto first = run_once(false);
  ASSERT_TRUE(first) << first.error().to_string();

  // Every published file, in the home folder and the game folder, with its bytes.
  expect_published("");
  EXPECT_TRUE(fs::exists(game_dir() / "mods" / "extra" / "qh_mods1.jar"));
  EXPECT_FALSE(fs::exists(home() / "libraries" / "org/q/other-system.jar"));
  EXPECT_FALSE(fs::exists(home() / "java.zip"));
  EXPECT_NE(fs::status(home() / "java" / "bin" / "java").permissions() & fs::perms::owner_exec, fs::perms::none)
      << "the runtime's programs are executable although the archive records no modes";

  // The markers.
  EXPECT_EQ(read_file(home() / ".integrity_last_check"), "1800000000000");
  EXPECT_EQ(read_file(home() / ".game_version"), m_game.manifest["version"].get<std::string>());
  EXPECT_EQ(read_file(home() / ".manifest_timestamp"), "1700000000");
  EXPECT_FALSE(read_file(home() / "natives" / ".natives-manifest").empty());
  EXPECT_NE(read_file(home() / "java" / ".launcher-installed").find("2026-01-02T03:04:05.678Z"), std::string::npos);

  // Ten step lines in table order, then the total.
  EXPECT_EQ(perf_steps(), (std::vector<std::string>{"manifest+integrity", "client", "version-change", "libraries",
                                                    "natives", "assets", "foreign-mods", "overrides", "addons",
                                                    "java", "total"}));

  // The progress went through every phase of a first installation; the download phases
  // reached their totals (counted items, or 100 % of an archive).
  const auto records = progress();
  const auto seen = [&](SyncPhase phase, bool finished) {
    for (const auto& p : records) {
      if (p.phase != phase) continue;
      if (!finished || (p.total > 0 && (p.done == p.total || p.percent == 100.0))) return true;
    }
    return false;
  };
  for (const SyncPhase phase : {SyncPhase::CheckingFiles, SyncPhase::DownloadingMods, SyncPhase::LoadingResources,
                                SyncPhase::InstallingMods, SyncPhase::InstallingJava}) {
    SCOPED_TRACE(static_cast<int>(phase));
    EXPECT_TRUE(seen(phase, false));
  }
  for (const SyncPhase phase : {SyncPhase::DownloadingMods, SyncPhase::LoadingResources, SyncPhase::InstallingMods}) {
    SCOPED_TRACE(static_cast<int>(phase));
    EXPECT_TRUE(seen(phase, true));
  }

  // With ".start_command" written as the launch does, a second run asks only for
  // metadata and only checks.
  write_file(home() / ".start_command", "{}");
  auto second = run_once(false);
  ASSERT_TRUE(second) << second.error().to_string();
  for (const auto& r : m_server->requests()) EXPECT_TRUE(r.target.starts_with("/meta/")) << r.target;
  for (const auto& p : progress()) EXPECT_EQ(p.phase, SyncPhase::CheckingFiles) << p.stage;
  EXPECT_EQ(perf_steps().size(), 11u);
  expect_published("");
}

TEST_F(SyncRunEndToEnd, SerialModeLeavesTheSameTree) {
  empty_folders();
  auto parallel = run_once(false);
  ASSERT_TRUE(parallel) << parallel.error().to_string();
  const auto expected = tree();
  empty_folders();
  auto serial = run_once(true);
  ASSERT_TRUE(serial) << serial.error().to_string();
  const auto got = tree();
  EXPECT_EQ(got.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    const auto it = got.find(name);
    if (it == got.end()) {
      ADD_FAILURE() << name << " is missing after the serial run";
    } else {
      EXPECT_TRUE(it->second == bytes) << name << " differs";
    }
  }
  for (const auto& [name, bytes] : got) EXPECT_TRUE(expected.contains(name)) << name << " only after the serial run";
}

TEST_F(SyncRunEndToEnd, SingleCorruptionsAreRepairedWithOneFileRequestEach) {
  ASSERT_TRUE(run_once(false));
  write_file(home() / ".start_command", "{}");
  struct Case {
    const char* name;
    std::string file;  // as named in the game's expected files
    bool truncate;
  };
  std::string object;
  for (const auto& [name, bytes] : m_game.expected)
    if (name.starts_with("assets/objects/")) object = name;
  const std::vector<Case> cases = {
      {"a library", "libraries/org/q/lib1/lib1-1.0.jar", false},
      {"a truncated asset object", object, true},
      {"a mod", "game/mods/qh_mods0.jar", false},
      {"client.jar", "client/client.jar", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string published = m_game.expected.at(c.file);
    const fs::path path = c.file.starts_with("game/") ? m_dir / c.file : home() / c.file;
    // Same size (or half of it) and other bytes; the write moves the file's time on.
    const auto time = fs::last_write_time(path);
    write_file(path, c.truncate ? published.substr(0, published.size() / 2) : std::string(published.size(), 'x'));
    fs::last_write_time(path, time + std::chrono::seconds(2));
    auto repaired = run_once(false);
    ASSERT_TRUE(repaired) << repaired.error().to_string();
    EXPECT_EQ(file_requests(), 1u);
    EXPECT_EQ(read_file(path), published);
  }
  expect_published("");
}

}  // namespace

}  // namespace QH_TEST_FILE
