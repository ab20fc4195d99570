// A game version change cut off after the new version is recorded: the run after it
// goes through the change again, as if it were the first to see it; one cut off after
// the old version's files are cleared (its mods backup failed, so the player's mods
// are still there) gets the new version's every override section from the run after
// it, also when the game folder could not take the installation mark at that moment.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "qh_sync/client.hpp"
#include "qh_sync/flush.hpp"
#include "qh_sync/overrides_step.hpp"
#include "qh_sync/run.hpp"
#include "qh_sync/steps.hpp"
#include "exact_tree.hpp"
#include "game_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_sync::test;
using qh_sync::SyncError;
using qh_sync::SyncStep;
using qh_sync::pipeline::RunState;
using qh_sync::pipeline::StepEntry;
using qh_sync::pipeline::StepResult;
namespace fs = std::filesystem;

qh_testkit::GameShape version(int n) {
  qh_testkit::GameShape shape;
  shape.version = n == 1 ? "1.21.1-q1" : "1.21.4-q2";
  shape.seed = static_cast<std::uint32_t>(n);
  shape.libraries = n == 1 ? 3 : 2;  // the second drops one
  shape.extra_libraries = {n == 1 ? "net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar"
                                  : "net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar"};
  return shape;
}

// Where a cut-off change stopped, each point past the one before.
enum class Cut { AfterTheRecord, AfterTheBackup, AfterLibraries, ModsHalfRemoved };

Cut& cut_at() {
  static Cut cut = Cut::AfterTheRecord;
  return cut;
}

// The state a change killed at cut_at() leaves, then the run ends there.
asio::awaitable<StepResult> cut_off_change(RunState& run) {
  const auto session = run.session();
  const fs::path home = session->home_dir;
  EXPECT_TRUE(qh_sync::version_change::check_game_version(home));
  const Cut cut = cut_at();
  if (cut >= Cut::AfterTheBackup) {
    EXPECT_EQ(co_await qh_sync::session::backup_mods(session), qh_sync::session::BackupOutcome::BackedUp);
  }
  if (cut >= Cut::AfterLibraries) fs::remove_all(home / "libraries");
  if (cut >= Cut::ModsHalfRemoved) {
    fs::remove_all(home / "natives");
    fs::remove_all(home / "assets");
    const fs::path aside = session->game_dir / qh_sync::version_change::kModsSetAside;
    fs::rename(session->game_dir / "mods", aside);
    fs::remove_all(aside / "qh_mods0.jar");
    fs::remove_all(aside / "player.jar");
  }
  co_return std::unexpected(SyncError{SyncError::Other{"cut off"}});
}

// What the overrides step of the last run was told.
std::optional<bool>& changed_for_overrides() {
  static std::optional<bool> changed;
  return changed;
}
asio::awaitable<StepResult> note_the_change(RunState& run) {
  changed_for_overrides() = run.game_version_changed;
  co_return StepResult{};
}

asio::awaitable<StepResult> cut_off(RunState&) { co_return std::unexpected(SyncError{SyncError::Other{"cut off"}}); }

// Where a run ends: at its end, inside the version change (at cut_at()), or right
// after the whole version change, before the libraries.
enum class End { Whole, InTheChange, AfterTheChange };

class VersionChangeCutOff : public GameStand {
 protected:
  // The run's steps, up to `end`.
  std::expected<void, SyncError> run(End end = End::Whole) {
    std::vector<StepEntry> steps;
    for (const StepEntry& entry : qh_sync::pipeline::step_table()) {
      if (end == End::InTheChange && entry.step == SyncStep::VersionChange) {
        steps.push_back({entry.step, &cut_off_change});
        break;
      }
      if (entry.step == SyncStep::Overrides) steps.push_back({SyncStep::Overrides, &note_the_change});
      steps.push_back(entry);
      if (end == End::AfterTheChange && entry.step == SyncStep::VersionChange) {
        steps.push_back({SyncStep::Libraries, &cut_off});
        break;
      }
    }
    changed_for_overrides().reset();
    fresh();
    qh_sync::pipeline::RunInputs in;
    in.game_dir = game_dir();
    in.cancel = m_session->cancel;
    in.session = m_session;
    in.install_time = "2026-01-02T03:04:05.678Z";
    return m_rt.block_on(qh_sync::pipeline::run_steps(std::move(in), steps));
  }
  std::size_t requests_under(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& r : m_server->requests()) n += r.target.starts_with(prefix) ? 1 : 0;
    return n;
  }
};

TEST_F(VersionChangeCutOff, TheNextRunGoesThroughTheChangeAgain) {
  // The player's mods go into the backup on a change; the rest of the player's files stay.
  const std::map<std::string, std::string> mods = {{"player.jar", "the player's mod"},
                                                   {"sub/inner.jar", "a mod in a folder"}};
  const std::map<std::string, std::string> kept = {
      {"game/saves/World/level.dat", "a world"},     {"game/screenshots/2026-01-01.png", "a screenshot"},
      {"game/options.txt", "fov:90"},                {"game/resourcepacks/Mine.zip", "the player's pack"},
      {"game/config/mine.toml", "the player's setting"}};
  const fs::path mark = home() / qh_sync::version_change::kChangePending;
  for (const Cut cut : {Cut::AfterTheRecord, Cut::AfterTheBackup, Cut::AfterLibraries, Cut::ModsHalfRemoved}) {
    SCOPED_TRACE(static_cast<int>(cut));
    fs::remove_all(home());
    fs::remove_all(game_dir());
    use_game(version(1));
    ASSERT_TRUE(run());
    write_file(home() / ".start_command", "{}");  // as the first launch leaves it: the player's mods stay theirs
    for (const auto& [name, bytes] : mods) write_file(game_dir() / "mods" / name, bytes);
    for (const auto& [name, bytes] : kept) write_file(m_dir / name, bytes);

    use_game(version(2));
    cut_at() = cut;
    ASSERT_FALSE(run(End::InTheChange));

    ASSERT_TRUE(run());
    EXPECT_EQ(changed_for_overrides(), true);
    expect_exact_tree(m_game, home(), game_dir(), kept);
    expect_backup_holds(home() / "mods_backup.zip", mods);
    EXPECT_FALSE(fs::exists(mark));

    // The change is done: the next run is an ordinary one and leaves the backup be.
    const auto backup_time = fs::last_write_time(home() / "mods_backup.zip");
    m_server->clear_log();
    ASSERT_TRUE(run());
    EXPECT_EQ(changed_for_overrides(), false);
    EXPECT_EQ(requests_under("/files/"), 0u);
    EXPECT_EQ(fs::last_write_time(home() / "mods_backup.zip"), backup_time);
  }
}

// The flush of the game folder (where the installation mark is named) runs `at_flush`
// in place of the flush while it lives; by its end, that flush must have been asked for.
class GameFolderFlush {
 public:
  GameFolderFlush(fs::path game, std::function<std::error_code()> at_flush) {
    qh_sync::flush::set_fault([this, game = std::move(game), at_flush = std::move(at_flush)](const fs::path& path) {
      if (path != game) return std::error_code();
      ++m_asked;
      return at_flush();
    });
  }
  ~GameFolderFlush() {
    qh_sync::flush::set_fault({});
    EXPECT_GE(m_asked, 1) << "the installation mark was not made durable";
  }
  GameFolderFlush(const GameFolderFlush&) = delete;
  GameFolderFlush& operator=(const GameFolderFlush&) = delete;

 private:
  std::atomic<int> m_asked = 0;
};

// The change's mods backup fails (its temporary's name is taken by a folder, in every
// run), so the player's mods stay in mods/ and only the launcher's go; the run then
// ends after the clear, before the overrides step; in some cases the game folder could
// not take the installation mark at that moment, or the run ended as it took it. One
// clean run gives the new version's every section, configuration and other files
// included, and keeps the player's mods where they are.
TEST_F(VersionChangeCutOff, AChangeWhoseBackupFailedCutOffBeforeItsOverridesGetsThemFromTheNextRun) {
  const std::map<std::string, std::string> own = {
      {"game/mods/player.jar", "the player's mod"},  {"game/mods/sub/inner.jar", "a mod in a folder"},
      {"game/saves/World/level.dat", "a world"},     {"game/options.txt", "fov:90"},
      {"game/config/mine.toml", "the player's setting"}};
  struct Case {
    const char* name;
    std::function<std::expected<void, SyncError>()> cut;
  };
  const Case cases[] = {
      {"killed after the clear", [&] { return run(End::AfterTheChange); }},
      {"the server gone in the libraries step",
       [&] {
         auto gone = std::make_shared<std::atomic<bool>>(false);
         m_server->set_handler([this, gone](const Request& r) {
           if (r.target.starts_with("/files/libraries/")) gone->store(true);
           return gone->load() ? connection_lost() : m_game.serve(r);
         });
         auto done = run();
         use_game(version(2));  // the server back
         return done;
       }},
      {"the installation mark refused, as by a full disk, then killed",
       [&] {
         const fs::path taken = game_dir() / (std::string(qh_sync::overrides::kInstallPending) + ".tmp");
         fs::create_directories(taken / "blocker");
         auto done = run(End::AfterTheChange);
         fs::remove_all(taken);
         return done;
       }},
      {"the installation mark's flush failing, then a power cut",
       [&] {
         // The mark's name did not reach the disk, and the cut loses it.
         const GameFolderFlush full(game_dir(), [&] {
           fs::remove(game_dir() / qh_sync::overrides::kInstallPending);
           return std::error_code(ENOSPC, std::generic_category());
         });
         return run(End::AfterTheChange);
       }},
      {"a power cut while the installation mark is flushed",
       [&] {
         // The mark's name had not reached the disk, and nothing after ran.
         const GameFolderFlush cut(game_dir(), [&]() -> std::error_code {
           fs::remove(game_dir() / qh_sync::overrides::kInstallPending);
           throw std::runtime_error("power cut");
         });
         return run(End::AfterTheChange);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    fs::remove_all(game_dir());
    use_game(version(1));
    ASSERT_TRUE(run());
    write_file(home() / ".start_command", "{}");  // as the first launch leaves it: the player's mods stay theirs
    for (const auto& [name, bytes] : own) write_file(m_dir / name, bytes);
    fs::create_directories(home() / "mods_backup.zip.tmp" / "blocker");  // no backup can be written

    use_game(version(2));
    ASSERT_FALSE(c.cut());
    // The change cleared: the launcher's mods are gone, the player's are there.
    for (const auto& entry : fs::directory_iterator(game_dir() / "mods")) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("qh_")) << entry.path();
    }
    ASSERT_TRUE(fs::exists(game_dir() / "mods" / "player.jar"));
    EXPECT_FALSE(fs::exists(home() / "libraries" / "net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar"));

    ASSERT_TRUE(run());
    expect_exact_tree(m_game, home(), game_dir(), own);
    EXPECT_FALSE(fs::exists(game_dir() / qh_sync::overrides::kInstallPending));
    EXPECT_FALSE(fs::exists(home() / qh_sync::version_change::kChangePending));

    // The change is done: the next run is an ordinary one and downloads nothing.
    m_server->clear_log();
    ASSERT_TRUE(run());
    EXPECT_EQ(changed_for_overrides(), false);
    EXPECT_EQ(requests_under("/files/") + requests_under("/public/") + requests_under("/override/"), 0u);
  }
}

TEST_F(VersionChangeCutOff, TheMarkIsOnlyThereWhileAChangeIsUnfinished) {
  const fs::path mark = home() / qh_sync::version_change::kChangePending;
  const fs::path marker = home() / ".game_version";
  write_file(home() / "client" / "version.json", R"({"id":"1.21.4"})");
  // An installation of the previous launcher: a plain marker, no mark; the same version is no change.
  write_file(marker, "1.21.4");
  EXPECT_FALSE(qh_sync::version_change::check_game_version(home()));
  EXPECT_FALSE(fs::exists(mark));
  // A change: the mark stays with the new version until the old files are cleared.
  write_file(marker, "1.21.1");
  EXPECT_TRUE(qh_sync::version_change::check_game_version(home()));
  EXPECT_TRUE(fs::exists(mark));
  EXPECT_EQ(read_file(marker), "1.21.4");
  EXPECT_TRUE(qh_sync::version_change::check_game_version(home()));
  EXPECT_TRUE(m_rt.block_on(qh_sync::version_change::handle_version_change(m_session)));
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_FALSE(qh_sync::version_change::check_game_version(home()));
  // A marker that can't be written reports no change and leaves no mark behind.
  write_file(marker, "1.21.1");
  fs::create_directories(home() / ".game_version.tmp");
  EXPECT_FALSE(qh_sync::version_change::check_game_version(home()));
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_EQ(read_file(marker), "1.21.1");
}

}  // namespace
}  // namespace QH_TEST_FILE
