// The order of writes and flushes in a whole first run: every marker and every saved
// hash cache appears only after a flush that followed the files it vouches for, so
// that a power cut never leaves one over files still in memory; a run that stops
// early still ends with the markers of its finished steps written; flushes at once
// never skip one another's files.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exact_tree.hpp"
#include "game_stand.hpp"
#include "qh_hash/cache.hpp"
#include "qh_sync/assets.hpp"
#include "qh_sync/flush.hpp"
#include "qh_sync/natives_step.hpp"
#include "qh_sync/overrides_step.hpp"
#include "qh_sync/run.hpp"
#include "qh_testkit/scratch_dir.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_sync::test;
namespace fs = std::filesystem;
using qh_sync::flush::Event;

std::optional<std::string> contents(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return read_file(path);
}

// One event as the watcher saw it, with what the vouching files held at that moment.
struct Seen {
  Event event;
  fs::path file;                                           // the file announced
  std::map<std::string, std::optional<std::string>> held;  // marker or cache name to bytes
};

// Whether the path lies in the folder (both as the system resolves them).
bool inside(const fs::path& path, const fs::path& folder) {
  const std::string base = fs::weakly_canonical(folder).string() + "/";
  return fs::weakly_canonical(path).string().starts_with(base);
}

class FlushOrder : public GameStand {
 protected:
  void SetUp() override {
    GameStand::SetUp();
    m_watched = {{"natives manifest", home() / "natives" / ".natives-manifest"},
                 {"java marker", home() / "java" / ".launcher-installed"},
                 {"installation mark", game_dir() / qh_sync::overrides::kInstallPending},
                 {"assets mark", home() / "assets" / qh_sync::assets::kObjectsPending},
                 {"hash cache", home() / ".hash_cache.json"}};
    fs::remove_all(home());
    fs::remove_all(game_dir());
    fs::create_directories(home());
  }
  void TearDown() override {
    qh_sync::flush::set_watcher({});
    qh_sync::flush::set_mode(qh_sync::flush::Mode::PerStep);
    GameStand::TearDown();
  }

  std::map<std::string, std::optional<std::string>> held() const {
    std::map<std::string, std::optional<std::string>> out;
    for (const auto& [name, path] : m_watched) out[name] = contents(path);
    return out;
  }

  qh_sync::pipeline::RunInputs inputs() {
    qh_sync::pipeline::RunInputs in;
    in.game_dir = game_dir();
    in.cancel = m_session->cancel;
    in.session = m_session;
    in.install_time = "2026-01-02T03:04:05.678Z";
    return in;
  }

  void watch(std::vector<Seen>& seen, std::function<void(Event)> also = {}) {
    qh_sync::flush::set_watcher([this, &seen, also = std::move(also)](Event event, const fs::path& file) {
      seen.push_back(Seen{event, file, held()});
      if (also) also(event);
    });
  }

  // A first run with the watcher on; the last entry is the state after the run.
  std::vector<Seen> watched_run() {
    std::vector<Seen> seen;
    watch(seen);
    auto done = m_rt.block_on(qh_sync::pipeline::run_sync(inputs()));
    qh_sync::flush::set_watcher({});
    EXPECT_TRUE(done) << done.error().to_string();
    seen.push_back(Seen{Event::Flushed, {}, held()});  // the end: not a flush, only a last look
    return seen;
  }

  std::map<std::string, fs::path> m_watched;
};

// The keys of the cache text `now` whose entries `before` lacks or holds otherwise.
std::set<std::string> new_entries(const std::optional<std::string>& before, const std::optional<std::string>& now) {
  std::set<std::string> keys;
  if (!now) return keys;
  const qh_hash::cache::Entries old = before ? qh_hash::cache::parse_entries(*before) : qh_hash::cache::Entries{};
  for (const auto& [key, entry] : qh_hash::cache::parse_entries(*now)) {
    const qh_hash::cache::HashCacheEntry* was = old.find(key);
    if (!was || was->size != entry.size || was->mtime_ms != entry.mtime_ms || was->hashes != entry.hashes) {
      keys.insert(key);
    }
  }
  return keys;
}

// Where the watched file changed between events k - 1 and k: every file announced
// before k that it vouches for is followed by a flush before k. Gives how many there were.
std::size_t expect_flushed_before(const std::vector<Seen>& seen, std::size_t k, const std::string& name,
                                  const std::function<bool(const fs::path&)>& vouched) {
  std::optional<std::size_t> last_flush;
  std::map<fs::path, std::size_t> announced;  // file to its last announcement
  for (std::size_t i = 0; i < k; ++i) {
    if (seen[i].event == Event::Flushed) {
      last_flush = i;
    } else if (seen[i].event == Event::FileDone && vouched(seen[i].file)) {
      // Only a written file is announced: a background pass names none and vouches for nothing.
      announced[seen[i].file] = i;
    }
  }
  for (const auto& [file, at] : announced) {
    EXPECT_TRUE(last_flush && *last_flush > at) << name << " changed before " << file << " was flushed";
  }
  return announced.size();
}

TEST_F(FlushOrder, MarkersAndTheHashCacheFollowTheFlushOfTheirFiles) {
  for (const auto mode : {qh_sync::flush::Mode::PerStep, qh_sync::flush::Mode::PerStepAtEnd}) {
    SCOPED_TRACE(static_cast<int>(mode));
    qh_sync::flush::set_mode(mode);
    fs::remove_all(home());
    fs::remove_all(game_dir());
    fs::create_directories(home());
    // A first run in every round: no entry of an earlier round's files in memory.
    m_cache = std::make_shared<qh_hash::cache::HashCache>(home() / ".hash_cache.json");
    fresh();
    const std::vector<Seen> seen = watched_run();

    // What each watched file vouches for: the natives manifest the natives, the
    // installation mark the game folder, the hash cache the files it names; the Java
    // marker (written by the last step) everything before it.
    const fs::path natives = home() / "natives";
    const fs::path game = game_dir();
    const fs::path assets = home() / "assets";
    std::map<std::string, int> changes;
    std::map<std::string, std::size_t> vouched;
    std::size_t files = 0;
    for (std::size_t k = 1; k < seen.size(); ++k) {
      files += seen[k - 1].event == Event::FileDone ? 1 : 0;
      for (const auto& [name, bytes] : seen[k].held) {
        if (bytes == seen[k - 1].held.at(name)) continue;
        ++changes[name];
        std::function<bool(const fs::path&)> covers = [](const fs::path&) { return true; };
        if (name == "natives manifest") covers = [&](const fs::path& f) { return inside(f, natives); };
        if (name == "installation mark") covers = [&](const fs::path& f) { return inside(f, game); };
        if (name == "assets mark") covers = [&](const fs::path& f) { return inside(f, assets); };
        if (name == "hash cache") {
          // The entries this write adds or changes (the others were checked when
          // they were written).
          const std::set<std::string> keys = new_entries(seen[k - 1].held.at(name), bytes);
          covers = [keys](const fs::path& f) { return !f.empty() && keys.contains(qh_hash::cache::cache_key(f)); };
        }
        vouched[name] += expect_flushed_before(seen, k, name, covers);
      }
    }
    // The checks saw the files: the natives and the sections were announced by name.
    EXPECT_GT(vouched["natives manifest"], 0u);
    EXPECT_GT(vouched["installation mark"], 0u);
    EXPECT_GT(vouched["assets mark"], 0u);
    // Every asset object was written while the assets mark stood.
    std::size_t objects = 0;
    for (const Seen& s : seen) {
      if (s.event != Event::FileDone || !inside(s.file, assets / "objects")) continue;
      ++objects;
      EXPECT_TRUE(s.held.at("assets mark")) << s.file << " written without the assets mark";
    }
    EXPECT_GT(objects, 0u);
    // The run wrote files and each watched file came and (the mark) went.
    EXPECT_GT(files, 20u);
    for (const auto& [name, path] : m_watched) EXPECT_GE(changes[name], 1) << name;
    EXPECT_TRUE(seen.back().held.at("java marker"));
    EXPECT_TRUE(seen.back().held.at("natives manifest"));
    EXPECT_FALSE(seen.back().held.at("installation mark"));
    EXPECT_FALSE(seen.back().held.at("assets mark"));
  }
}

// A version change backs the player's mods up and then removes them: the archive is
// flushed before it takes its name and its folder after that, both before the mods go.
TEST_F(FlushOrder, TheModsBackupIsOnTheDiskBeforeTheModsGo) {
  fresh();
  auto first = m_rt.block_on(qh_sync::pipeline::run_sync(inputs()));
  ASSERT_TRUE(first) << first.error().to_string();
  write_file(home() / ".start_command", "{}");  // as the first launch leaves it: the player's mods stay theirs
  write_file(game_dir() / "mods" / "player.jar", "the player's mod");
  qh_testkit::GameShape next;
  next.version = "1.21.4-q2";
  next.seed = 2;
  use_game(next);
  m_watched = {{"player's mod", game_dir() / "mods" / "player.jar"}, {"backup", home() / "mods_backup.zip"}};
  const std::vector<Seen> seen = watched_run();

  const fs::path temporary = home() / "mods_backup.zip.tmp";
  std::optional<std::size_t> data;  // the archive flushed under its temporary name
  std::optional<std::size_t> name;  // then its folder, with the archive under its name
  std::optional<std::size_t> gone;  // the first look without the player's mod
  for (std::size_t k = 0; k < seen.size(); ++k) {
    const Seen& s = seen[k];
    if (!data && s.event == Event::MadeDurable && s.file == temporary) {
      data = k;
      EXPECT_FALSE(s.held.at("backup")) << "the archive took its name before it was flushed";
    } else if (data && !name && s.event == Event::MadeDurable && s.file == home()) {
      name = k;
      EXPECT_TRUE(s.held.at("backup"));
    }
    if (!gone && !s.held.at("player's mod")) gone = k;
  }
  ASSERT_TRUE(data) << "the archive was never flushed";
  ASSERT_TRUE(name) << "the archive's folder was never flushed after it took its name";
  ASSERT_TRUE(gone) << "the mods were not removed";
  EXPECT_LT(*name, *gone) << "the mods went before their backup was on the disk";
  expect_backup_holds(home() / "mods_backup.zip", {{"player.jar", "the player's mod"}});
}

qh_sync::pipeline::StepResult fail_other(qh_sync::pipeline::RunState&) {
  return std::unexpected(qh_sync::SyncError{qh_sync::SyncError::Other{"stopped"}});
}
qh_sync::pipeline::StepResult fail_cancelled(qh_sync::pipeline::RunState&) {
  return std::unexpected(qh_sync::SyncError{qh_sync::SyncError::Cancelled{}});
}
template <qh_sync::pipeline::StepResult (*Fail)(qh_sync::pipeline::RunState&)>
asio::awaitable<qh_sync::pipeline::StepResult> failing(qh_sync::pipeline::RunState& run) {
  co_return Fail(run);
}

// The natives step finishes, the next one fails at once while the natives' flush is
// held up: the run returns only once the manifest is written, after that flush.
TEST_F(FlushOrder, ARunThatStopsEndsWithTheMarkersOfItsFinishedStepsWritten) {
  using qh_sync::SyncStep;
  using qh_sync::pipeline::StepEntry;
  struct Case {
    const char* name;
    StepEntry stop;
  };
  const Case cases[] = {{"error", {SyncStep::Assets, &failing<&fail_other>}},
                        {"cancelled", {SyncStep::Assets, &failing<&fail_cancelled>}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    fs::create_directories(home());
    fresh();
    std::vector<Seen> seen;
    watch(seen, [](Event event) {
      if (event == Event::Flushed) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    });
    const StepEntry steps[] = {{SyncStep::Natives, &qh_sync::natives::natives_step}, c.stop};
    auto done = m_rt.block_on(qh_sync::pipeline::run_steps(inputs(), steps));
    const bool written = fs::exists(home() / "natives" / ".natives-manifest");
    qh_sync::flush::set_watcher({});
    EXPECT_FALSE(done);
    EXPECT_TRUE(written) << "the run ended before the natives' marker";
    seen.push_back(Seen{Event::Flushed, {}, held()});
    std::size_t vouched = 0;
    for (std::size_t k = 1; k < seen.size(); ++k) {
      if (seen[k].held.at("natives manifest") == seen[k - 1].held.at("natives manifest")) continue;
      vouched += expect_flushed_before(seen, k, "natives manifest",
                                       [&](const fs::path& f) { return inside(f, home() / "natives"); });
    }
    EXPECT_GT(vouched, 0u);
  }
}

// Another thread announces a file and flushes; its flush has taken the written mark
// and is held up before it ends. A flush asked for now, after the announcement,
// returns only once a flush that covers the file ended, never on the strength of
// the one still running.
TEST(FlushTogether, AFlushDoesNotReturnWhileTheFlushThatTookItsFileStillRuns) {
  qh_testkit::ScratchDir scratch;
  const fs::path file = scratch.path() / "b";
  std::ofstream(file) << "b";
  qh_sync::flush::set_mode(qh_sync::flush::Mode::PerStepAtEnd);
  const std::thread::id main_thread = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool returned = false;
  std::vector<Event> seen;  // in order
  qh_sync::flush::set_watcher([&](Event event, const fs::path&) {
    std::unique_lock lock(mutex);
    if (event == Event::Flushed && std::this_thread::get_id() != main_thread) {
      // The other flush ends only once this thread's flush returned (or a while).
      held = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return returned; });
    }
    seen.push_back(event);
  });
  std::thread other([&] {
    qh_sync::flush::file(file);
    qh_sync::flush::folders({scratch.path()});
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
  }
  qh_sync::flush::folders({scratch.path()});
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::ranges::count(seen, Event::Flushed), 1) << "returned before the flush that covers the file ended";
    returned = true;
  }
  changed.notify_all();
  other.join();
  qh_sync::flush::set_watcher({});
  qh_sync::flush::set_mode(qh_sync::flush::Mode::PerStep);
}

// Files announced while a step goes on are flushed by a background pass: every burst
// of them, also one that comes after the pass thread went idle, is followed by a pass.
TEST(FlushInBackground, EveryBurstOfFilesIsFollowedByAPass) {
  qh_testkit::ScratchDir scratch;
  const fs::path file = scratch.path() / "c";
  std::ofstream(file) << "c";
  qh_sync::flush::set_mode(qh_sync::flush::Mode::PerStep);
  std::mutex mutex;
  std::condition_variable changed;
  int passes = 0;
  qh_sync::flush::set_watcher([&](Event event, const fs::path&) {
    if (event != Event::BackgroundFlushed) return;
    std::lock_guard lock(mutex);
    ++passes;
    changed.notify_all();
  });
  const auto passes_reach = [&](int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return passes >= n; });
  };
  for (int burst = 1; burst <= 3; ++burst) {
    SCOPED_TRACE(burst);
    for (int i = 0; i < 5; ++i) qh_sync::flush::file(file);
    if (!passes_reach(burst)) {
      ADD_FAILURE() << "no background pass after burst " << burst;
      break;  // the watcher goes below, before what it refers to
    }
  }
  qh_sync::flush::set_watcher({});
}

}  // namespace
}  // namespace QH_TEST_FILE
