// The order of writes and flushes in a whole first run: every marker and every saved
// hash cache appears only after a flush that followed the files it vouches for, so
// that a power cut never leaves one over files still in memory.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "game_stand.hpp"
#include "qh_hash/cache.hpp"
#include "qh_sync/flush.hpp"
#include "qh_sync/overrides_step.hpp"
#include "qh_sync/run.hpp"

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
  std::string file;                               // announced by path, else empty
  std::map<std::string, std::optional<std::string>> held;  // marker or cache name to bytes
};

class FlushOrder : public GameStand {
 protected:
  void SetUp() override {
    GameStand::SetUp();
    m_watched = {{"natives manifest", home() / "natives" / ".natives-manifest"},
                 {"java marker", home() / "java" / ".launcher-installed"},
                 {"installation mark", game_dir() / qh_sync::overrides::kInstallPending},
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

  // A first run with the watcher on; the last entry is the state after the run.
  std::vector<Seen> watched_run() {
    std::vector<Seen> seen;
    qh_sync::flush::set_watcher([&](Event event, const fs::path& file) {
      seen.push_back(Seen{event, file.empty() ? std::string() : qh_hash::cache::cache_key(file), held()});
    });
    qh_sync::pipeline::RunInputs in;
    in.game_dir = game_dir();
    in.cancel = m_session->cancel;
    in.session = m_session;
    in.install_time = "2026-01-02T03:04:05.678Z";
    auto done = m_rt.block_on(qh_sync::pipeline::run_sync(std::move(in)));
    qh_sync::flush::set_watcher({});
    EXPECT_TRUE(done) << done.error().to_string();
    seen.push_back(Seen{Event::Flushed, {}, held()});  // the end: not a flush, only a last look
    return seen;
  }

  std::map<std::string, fs::path> m_watched;
};

// Where the watched file changed between events k - 1 and k: every file announced
// before k (or those of `only`, when given) is followed by a flush before k.
void expect_flushed_before(const std::vector<Seen>& seen, std::size_t k, const std::string& name,
                           const std::vector<std::string>& only = {}) {
  std::optional<std::size_t> last_flush;
  std::map<std::string, std::size_t> announced;  // file to its last announcement
  std::optional<std::size_t> last_any;
  for (std::size_t i = 0; i < k; ++i) {
    if (seen[i].event == Event::Flushed) {
      last_flush = i;
    } else {
      last_any = i;
      if (!seen[i].file.empty()) announced[seen[i].file] = i;
    }
  }
  const auto flushed_after = [&](std::size_t i) { return last_flush && *last_flush > i; };
  if (only.empty()) {
    if (last_any) {
      EXPECT_TRUE(flushed_after(*last_any)) << name << " changed before the files before it were flushed";
    }
    return;
  }
  for (const std::string& file : only) {
    auto it = announced.find(file);
    if (it == announced.end()) continue;  // not written by this run
    EXPECT_TRUE(flushed_after(it->second)) << name << " names " << file << " before it was flushed";
  }
}

TEST_F(FlushOrder, MarkersAndTheHashCacheFollowTheFlushOfTheirFiles) {
  for (const auto mode : {qh_sync::flush::Mode::PerStep, qh_sync::flush::Mode::PerStepAtEnd}) {
    SCOPED_TRACE(static_cast<int>(mode));
    qh_sync::flush::set_mode(mode);
    fs::remove_all(home());
    fs::remove_all(game_dir());
    fs::create_directories(home());
    const std::vector<Seen> seen = watched_run();

    std::map<std::string, int> changes;
    std::size_t files = 0;
    for (std::size_t k = 1; k < seen.size(); ++k) {
      files += seen[k - 1].event == Event::FileDone ? 1 : 0;
      for (const auto& [name, bytes] : seen[k].held) {
        if (bytes == seen[k - 1].held.at(name)) continue;
        ++changes[name];
        if (name != "hash cache") {
          expect_flushed_before(seen, k, name);
        } else if (bytes) {
          std::vector<std::string> keys;
          for (const auto& [key, entry] : qh_hash::cache::parse_entries(*bytes)) keys.push_back(key);
          expect_flushed_before(seen, k, name, keys);
        }
      }
    }
    // The run wrote files and each watched file came and (the mark) went.
    EXPECT_GT(files, 20u);
    for (const auto& [name, path] : m_watched) EXPECT_GE(changes[name], 1) << name;
    EXPECT_TRUE(seen.back().held.at("java marker"));
    EXPECT_TRUE(seen.back().held.at("natives manifest"));
    EXPECT_FALSE(seen.back().held.at("installation mark"));
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
