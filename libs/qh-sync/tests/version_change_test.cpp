// A game version change cut off after the new version is recorded: the run after it
// goes through the change again, as if it were the first to see it; one cut off after
// the old version's files are cleared (its mods backup failed, so the player's mods
// are still there) gets the new version's every override section from the run after
// it, also when the game folder could not take the installation mark at that moment.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <stdexcept>
#include <string>
#include <utility>
#include <system_error>
#include <vector>

#include "qh_sync/client.hpp"
#include "qh_sync/flush.hpp"
#include "qh_sync/overrides_step.hpp"
#include "qh_sync/run.hpp"
#include "qh_sync/steps.hpp"
#include "qh_sync/zipx.hpp"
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
    EXPECT_EQ(co_await qh_sync::session::backup_mods(session, qh_sync::session::BackupMode::Replace),
              qh_sync::session::BackupOutcome::BackedUp);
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
  // A home synchronised for version 1 from nothing, as the first launch leaves it
  // (the player's mods stay theirs), then the player's `own` files (named below m_dir).
  void installed_version_one(const std::map<std::string, std::string>& own) {
    fs::remove_all(home());
    fs::remove_all(game_dir());
    use_game(version(1));
    ASSERT_TRUE(run());
    write_file(home() / ".start_command", "{}");
    for (const auto& [name, bytes] : own) write_file(m_dir / name, bytes);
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
  // The game folder's flush after the mark fails with `error`, and the mark's name is lost.
  const auto mark_lost = [&](int error) {
    return [this, error] {
      const GameFolderFlush flush(game_dir(), [this, error] {
        fs::remove(game_dir() / qh_sync::overrides::kInstallPending);
        return std::error_code(error, std::generic_category());
      });
      return run(End::AfterTheChange);
    };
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
      // The mark's name did not reach the disk, and the cut loses it.
      {"the installation mark's flush failing, then a power cut", mark_lost(ENOSPC)},
      // The mark was renamed into a folder whose file system then went read-only (ext4
      // whose journal was aborted): the folder's flush gives EROFS.
      {"the installation mark's name lost on ext4 whose journal was aborted at the folder's flush", mark_lost(EROFS)},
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
    installed_version_one(own);
    if (HasFatalFailure()) return;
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


// Where a version change was cut off or refused before the next run.
enum class Point {
  AfterTheBackup,              // killed once its backup was made
  InTheClear,                  // killed while the old mods were removed
  AtTheInstallationMark,       // the game folder refused the mark: the run ends well, the change's mark stays
  InTheOverrides,              // the change whole, then killed in its overrides step
  AChangeMarkLeftOver,         // the change whole, but its mark's removal lost by a power cut
};

// What the player, or the launcher's cut-off add-on download, leaves in mods before the next run.
struct Appearance {
  const char* name;
  std::map<std::string, std::string> files;  // in mods
  bool players;                              // the player's: to be kept
};

class ThePlayersMods : public VersionChangeCutOff, public ::testing::WithParamInterface<Point> {
 protected:
  // What the player has in mods when the change begins, hidden names included.
  const std::map<std::string, std::string> m_before = {
      {"player.jar", "the player's mod"},
      {"sub/inner.jar", "a mod in a folder"},
      {".mymod.jar", "a hidden mod"},
      {".index/mymod.pw.toml", "a mod manager's index"},
  };

  // Leaves the state that the point's cut or refusal leaves, from a home synchronised
  // for version 1.
  void cut_or_refuse(Point point) {
    use_game(version(2));
    switch (point) {
      case Point::AfterTheBackup:
      case Point::InTheClear:
        cut_at() = point == Point::AfterTheBackup ? Cut::AfterTheBackup : Cut::ModsHalfRemoved;
        ASSERT_FALSE(run(End::InTheChange));
        break;
      case Point::AtTheInstallationMark: {
        // The mark's flush fails as on a full disk, once: the run goes on and ends well.
        bool once = true;
        const GameFolderFlush full(game_dir(), [&] {
          if (!std::exchange(once, false)) return std::error_code();
          fs::remove(game_dir() / qh_sync::overrides::kInstallPending);
          return std::error_code(ENOSPC, std::generic_category());
        });
        ASSERT_TRUE(run());
        ASSERT_TRUE(fs::exists(home() / qh_sync::version_change::kChangePending));
        break;
      }
      case Point::InTheOverrides:
        ASSERT_TRUE(run());
        // As a run killed in the overrides step of the change leaves it: the
        // installation unfinished, the launcher's mods and configuration not all there.
        write_file(game_dir() / qh_sync::overrides::kInstallPending, "1");
        for (const auto& entry : fs::directory_iterator(game_dir() / "mods")) {
          if (entry.path().filename().string().starts_with("qh_")) fs::remove(entry.path());
        }
        fs::remove_all(game_dir() / "config");
        break;
      case Point::AChangeMarkLeftOver:
        ASSERT_TRUE(run());
        write_file(home() / qh_sync::version_change::kChangePending, "1");
        break;
    }
  }

  // Each file is in mods with its bytes, or in the backup with its bytes: under its
  // own name, or a numbered one ("name (2).ext") where the name held other bytes.
  void expect_kept(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> archived;
    if (auto zip = qh_sync::zipx::open_zip(home() / "mods_backup.zip")) {
      for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
        auto bytes = zip->read(i, std::uint64_t{1} << 20);
        ASSERT_TRUE(bytes) << bytes.error().to_string();
        archived[*zip->name(i)] = std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      }
    }
    for (const auto& [name, bytes] : files) {
      const fs::path in_mods = game_dir() / "mods" / name;
      if (fs::is_regular_file(in_mods) && read_file(in_mods) == bytes) continue;
      const std::size_t dot = name.rfind('.');
      const std::size_t stem = dot == std::string::npos || dot == 0 || dot < name.rfind('/') + 1 ? name.size() : dot;
      bool found = false;
      for (const auto& [entry, content] : archived) {
        const bool named = entry == name || (entry.starts_with(name.substr(0, stem) + " (") &&
                                             entry.ends_with(")" + name.substr(stem)));
        found = found || (named && content == bytes);
      }
      EXPECT_TRUE(found) << name << " is neither in mods nor in the backup as it was";
    }
  }
};

// Whatever cut or refusal a version change met, and whatever came into mods before the
// next run (a mod of the player's, hidden ones, the launcher's own leftover), the next
// run keeps every file the player had when the change began and every file added
// since, in mods or byte for byte in the backup, and leaves the published files exact.
TEST_P(ThePlayersMods, AreInModsOrInTheBackupAfterTheNextRun) {
  const Appearance appearances[] = {
      {"nothing", {}, true},
      {"a player's mod", {{"new.jar", "a mod added since"}}, true},
      {"an add-on's download cut off", {{"qh_addon_foo.jar.part", "half an add-on"}}, false},
      {"a hidden file", {{".another.jar", "a hidden mod added since"}}, true},
      {"a hidden folder, its file with other bytes than the backup's",
       {{".index/mymod.pw.toml", "the index, updated"}}, true},
  };
  for (const Appearance& appearance : appearances) {
    SCOPED_TRACE(appearance.name);
    std::map<std::string, std::string> before;
    for (const auto& [name, bytes] : m_before) before["game/mods/" + name] = bytes;
    installed_version_one(before);
    if (HasFatalFailure()) return;

    cut_or_refuse(GetParam());
    if (HasFatalFailure()) return;
    for (const auto& [name, bytes] : appearance.files) write_file(game_dir() / "mods" / name, bytes);
    m_server->clear_log();
    ASSERT_TRUE(run());
    if (GetParam() == Point::InTheOverrides) {
      EXPECT_GE(requests_under("/public/mods.zip"), 1u) << "the installation was not repaired by the ZIP method";
    }

    std::map<std::string, std::string> players = m_before;
    if (appearance.players) players.insert(appearance.files.begin(), appearance.files.end());
    // A key held twice (the hidden folder's file updated) is checked with both contents.
    expect_kept(players);
    expect_kept(appearance.players ? appearance.files : std::map<std::string, std::string>{});
    // The published files exact; beside them, only what of the player's is in mods
    // (and the launcher's leftover, which the add-ons step removes when add-ons run).
    std::map<std::string, std::string> own;
    for (const auto& entry : fs::recursive_directory_iterator(game_dir() / "mods")) {
      const std::string name = fs::relative(entry.path(), game_dir() / "mods").generic_string();
      if (entry.is_regular_file() && !m_game.expected.contains("game/mods/" + name)) {
        own["game/mods/" + name] = read_file(entry.path());
      }
    }
    for (const auto& [name, bytes] : own) {
      const std::string in_mods = name.substr(std::string("game/mods/").size());
      const bool known = players.contains(in_mods) || appearance.files.contains(in_mods);
      EXPECT_TRUE(known) << name << " is in mods, but neither the player's nor left there";
    }
    expect_exact_tree(m_game, home(), game_dir(), own);
    EXPECT_FALSE(fs::exists(home() / qh_sync::version_change::kChangePending));
    EXPECT_FALSE(fs::exists(game_dir() / qh_sync::overrides::kInstallPending));

    // Another run changes nothing of it.
    const auto backup_time = fs::last_write_time(home() / "mods_backup.zip");
    ASSERT_TRUE(run());
    EXPECT_EQ(fs::last_write_time(home() / "mods_backup.zip"), backup_time);
  }
}

std::string point_name(const ::testing::TestParamInfo<Point>& info) {
  constexpr const char* kNames[] = {"AfterTheBackup", "InTheClear", "AtTheInstallationMark", "InTheOverrides",
                                    "AChangeMarkLeftOver"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(AtEveryPointOfAChange, ThePlayersMods,
                         ::testing::Values(Point::AfterTheBackup, Point::InTheClear, Point::AtTheInstallationMark,
                                           Point::InTheOverrides, Point::AChangeMarkLeftOver),
                         &point_name);

// One of the player's files in mods, and where the backup keeps it.
struct PlayersFile {
  std::string name;   // in mods
  std::string bytes;
  std::string entry = {};  // the backup's entry
};

// Names that were one entry of the backup once: names that are not UTF-8 (what
// unpacking an old Windows archive without conversion leaves: any two Cyrillic names of
// the same length), a backslash that read as a separator, a name ending in one. Each
// keeps its name.
std::vector<PlayersFile> names_that_were_one() {
  std::vector<PlayersFile> files = {
      {"\xCA\xE0\xF0\xF2\xE0.jar", "Карта in CP1251"},
      {"\xCC\xE0\xE3\xE8\xFF.jar", "Магия in CP1251"},
      {"\x8C\xAE\xA4" "1.jar", "Мод1 in CP866"},
      {"\x91\xA0\xA4" "1.jar", "Сад1 in CP866"},
      {"my/\x8C\xAE\xA4" "1.jar", "Мод1 in CP866, in a folder"},
      {"my/\x91\xA0\xA4" "1.jar", "Сад1 in CP866, in a folder"},
      {"\xCA\xE0\xF0\xF2\xE0/a.jar", "in the folder Карта in CP1251"},
      {"\xCC\xE0\xE3\xE8\xFF/a.jar", "in the folder Магия in CP1251"},
      {"x/y.jar", "in the folder x"},
      {"x\\y.jar", "a name with a backslash"},
      {"notes\\", "a name that ends in a backslash"},
  };
  for (PlayersFile& file : files) file.entry = file.name;
  return files;
}

// Names the ZIP writer refuses as they are: one holding a control character goes in
// as it is, unmarked; one of UTF-8's shape that is not UTF-8 takes U+FFFD for what is
// not; of a name and the UTF-8 of its code page 437 reading, which the writer reads
// alike, the second in byte order is numbered.
std::vector<PlayersFile> names_the_writer_refuses() {
  const std::string fffd = "\xEF\xBF\xBD";
  return {
      {"a\x01" "b.jar", "a control character", "a\x01" "b.jar"},
      {"\x1B[31mred.jar", "an escape sequence", "\x1B[31mred.jar"},
      {"\xC1\xB3.jar", "overlong", fffd + fffd + ".jar"},
      {"\xED\xA0\x80.jar", "a surrogate, as CESU-8 has it", fffd + fffd + fffd + ".jar"},
      {"\xF4\x90\x80\x80.jar", "past U+10FFFF", fffd + fffd + fffd + fffd + ".jar"},
      {"\xC0\xAF/a.jar", "in a folder named by an overlong slash", fffd + fffd + "/a.jar"},
      {"Mod f\x81r Anf\x84nger.jar", "as unpacked", "Mod f\x81r Anf\x84nger.jar"},
      {"Mod für Anfänger.jar", "as converted", "Mod für Anfänger (2).jar"},
      {"Mod f\x81r/a.jar", "in a folder as unpacked", "Mod f\x81r/a.jar"},
      {"Mod für/a.jar", "in a folder as converted", "Mod für/a (2).jar"},
  };
}

// Where the player's files meet the backup: in the one that begins a change; in one
// gone through again, after they came into mods; or in one gone through again when the
// first backup held them already (it is left as it was).
enum class When { BeginningAChange, GoneThroughAgain, GoneThroughAgainHoldingThem };

class BackedUpNames : public VersionChangeCutOff, public ::testing::WithParamInterface<When> {
 protected:
  // Through the whole synchronisation, each of `files` is an entry of the archive of
  // its own, where it is said to be, with its bytes, and none is left in mods.
  void expect_each_kept(const std::vector<PlayersFile>& files) {
    const When when = GetParam();
    std::map<std::string, std::string> before = {{"game/mods/player.jar", "the player's mod"}};
    if (when != When::GoneThroughAgain) {
      for (const PlayersFile& file : files) before["game/mods/" + file.name] = file.bytes;
    }
    installed_version_one(before);
    if (HasFatalFailure()) return;
    use_game(version(2));
    std::string first_backup;
    if (when != When::BeginningAChange) {
      cut_at() = Cut::AfterTheBackup;
      ASSERT_FALSE(run(End::InTheChange));
      for (const PlayersFile& file : files) write_file(game_dir() / "mods" / file.name, file.bytes);
      first_backup = read_file(home() / "mods_backup.zip");
    }
    ASSERT_TRUE(run());
    if (when == When::GoneThroughAgainHoldingThem) {
      EXPECT_TRUE(read_file(home() / "mods_backup.zip") == first_backup) << "the backup was written again";
    }

    auto zip = qh_sync::zipx::open_zip(home() / "mods_backup.zip");
    ASSERT_TRUE(zip) << zip.error().to_string();
    std::map<std::string, std::string> archived;
    for (std::uint64_t i = 0; i < zip->entry_count(); ++i) {
      const std::string name = zip_get_name(zip->raw(), i, ZIP_FL_ENC_RAW);
      auto bytes = zip->read(i, std::uint64_t{1} << 20);
      ASSERT_TRUE(bytes) << bytes.error().to_string();
      if (name.ends_with('/')) continue;
      EXPECT_TRUE(
          archived.emplace(name, std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size())).second)
          << ::testing::PrintToString(name) << " is two entries";
    }
    std::vector<PlayersFile> expected = files;
    expected.push_back({"player.jar", "the player's mod", "player.jar"});
    for (const PlayersFile& file : expected) {
      const std::string shown = ::testing::PrintToString(file.name);
      const auto entry = archived.find(file.entry);
      EXPECT_TRUE(entry != archived.end() && entry->second == file.bytes) << shown << " is not in the backup as it was";
      EXPECT_LE(std::ranges::count(archived | std::views::values, file.bytes), 1) << shown << " is kept twice";
      EXPECT_FALSE(fs::exists(game_dir() / "mods" / file.name)) << shown;
    }
    expect_exact_tree(m_game, home(), game_dir(), {});
  }
};

class NamesThatWereOne : public BackedUpNames {};

TEST_P(NamesThatWereOne, EachKeepAnEntryOfTheirOwnInTheBackup) { expect_each_kept(names_that_were_one()); }

class NamesTheWriterRefuses : public BackedUpNames {};

TEST_P(NamesTheWriterRefuses, EachGoIntoTheBackupWithTheirBytes) { expect_each_kept(names_the_writer_refuses()); }

std::string when_name(const ::testing::TestParamInfo<When>& info) {
  constexpr const char* kNames[] = {"BeginningAChange", "GoneThroughAgain", "GoneThroughAgainHoldingThem"};
  return kNames[static_cast<int>(info.param)];
}

const auto kEveryWhen =
    ::testing::Values(When::BeginningAChange, When::GoneThroughAgain, When::GoneThroughAgainHoldingThem);
INSTANTIATE_TEST_SUITE_P(ThePlayersFiles, NamesThatWereOne, kEveryWhen, &when_name);
INSTANTIATE_TEST_SUITE_P(ThePlayersFiles, NamesTheWriterRefuses, kEveryWhen, &when_name);

}  // namespace
}  // namespace QH_TEST_FILE
