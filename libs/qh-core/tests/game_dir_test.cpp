/*
 * Runs change_game_dir, reset_game_dir and pick_game_dir on real files in a scratch tree, then
 * compares the settings file, the override in CoreState, the folders on disk and the dialogs. The
 * fixture puts HOME inside that tree, drives the coroutines to their end on its own runtime, and
 * reads dialogs from a subscription opened in SetUp. The tests hold one order: a change is checked
 * and saved before the old folder is emptied or deleted, so a refusal or a failed save leaves it
 * whole. Trouble after that point is reported but does not undo the change.
 */
#include <qh_core/game_dir.hpp>

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>
#include <qh_core/core_state.hpp>
#include <qh_core/events.hpp>
#include <qh_core/settings.hpp>
#include <qh_rt/runtime.hpp>

#include "core_stand.hpp"

namespace qh_core {
namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::read_all;
using test::write_file;

// A launcher home and a game folder in a scratch tree whose HOME is <root>/home.
class GameDirTest : public ::testing::Test {
 protected:
  // The default game folder sits below .local/share in the scratch home, a place the folder rules
  // accept, so the old folder may be deleted when a test asks for it. The empty "gameDir" means no
  // choice was made.
  void SetUp() override {
    m_home = m_root / "home";
    m_state = std::make_shared<CoreState>();
    m_state->paths = {m_root / "data", m_home / ".local/share/Quendarholm", m_home / ".local/share/Quendarholm/game",
                      m_root / "data/logs", m_root / "tmp"};
    m_state->settings_path = m_root / "data" / "settings.json";
    write_file(m_state->settings_path, R"({"username": "anna", "gameDir": ""})");
    // Creates the game folder and serves as the mark that it was not deleted.
    write_file(game() / "options.txt", "fov:90");
    // Subscribed before a test acts, since an event without a listener is lost.
    m_events.emplace(subscribe_events(*m_state));
  }
  // Members are destroyed after this, so the receiver and then this holder of the state go while
  // the runtime still exists.
  void TearDown() override {
    m_events.reset();
    m_state.reset();
  }

  // The default folder, not the override: after a change it still names the old place.
  fs::path game() const { return m_state->paths.game_dir; }

  // HOME is the one variable set, so the config and data folders fall back to their places below
  // m_home. The map is copied into the callback, which therefore does not depend on this call's
  // locals.
  qh_paths::node::PathEnvironment env() const {
    const std::map<std::string, std::string> vars{{"HOME", m_home.native()}};
    return {.var = [vars](std::string_view name) -> std::optional<std::string> {
              auto it = vars.find(std::string(name));
              if (it == vars.end()) return std::nullopt;
              return it->second;
            },
            .account_home = [] { return std::optional<std::string>(); }};
  }

  // Blocks the test thread until the coroutine ends. The environment is passed in, so the rules
  // see the scratch home instead of the tester's own.
  std::expected<std::string, CommandError> change(std::string folder, bool delete_old) {
    return m_rt.block_on(change_game_dir(m_state, std::move(folder), delete_old, env()));
  }

  // The messages the core asked the interface to show.
  std::vector<DialogRequest> dialogs() {
    std::vector<DialogRequest> out;
    for (auto& e : test::drain(*m_events))
      if (auto* d = std::get_if<DialogRequest>(&e.value)) out.push_back(*d);
    return out;
  }

  // Order matters: m_root is initialised from m_scratch, and the runtime, declared first, is
  // destroyed last.
  qh_rt::Runtime m_rt;
  qh_testkit::ScratchDir m_scratch{"qh-game-dir"};
  fs::path m_root = m_scratch.path();
  fs::path m_home;
  std::shared_ptr<CoreState> m_state;
  std::optional<qh_rt::Receiver<CoreEvent>> m_events;
};

TEST_F(GameDirTest, RefusalsChangeNothing) {
  const std::string settings_before = read_all(m_state->settings_path);
  const struct {
    const char* name;
    std::string folder;
    ErrorKind::Code kind;
    std::string text;  // the shown text, or its beginning when prefix_only
    bool prefix_only = false;
    bool game_running = false;
    bool launch_busy = false;
  } cases[] = {
      {"empty", "", ErrorKind::InvalidRequest, "Пустой путь к папке игры"},
      {"spaces", "   ", ErrorKind::InvalidRequest, "Пустой путь к папке игры"},
      {"relative", "games/qh", ErrorKind::InvalidRequest, "Путь к папке игры должен быть абсолютным"},
      {"root", "/", ErrorKind::InvalidRequest, "Нельзя использовать корень диска в качестве папки игры"},
      {"root through ..", "/tmp/..", ErrorKind::InvalidRequest, "Нельзя использовать корень диска в качестве папки игры"},
      {"system folder", "/usr/games/qh", ErrorKind::InvalidRequest, "Недопустимая директория: /usr"},
      {"home itself", m_home.native() + "/", ErrorKind::InvalidRequest, "Недопустимая директория: " + m_home.native()},
      {"contains home", m_root.native(), ErrorKind::InvalidRequest,
       "Директория содержит системные файлы: " + m_home.native()},
      {"the current folder", game().native() + "/./", ErrorKind::InvalidRequest, "Новая папка совпадает со старой"},
      {"inside the current folder", (game() / "inner").native(), ErrorKind::InvalidRequest,
       "Новая папка не может находиться внутри текущей папки игры"},
      {"a link into the current folder", (m_root / "link" / "qh").native(), ErrorKind::InvalidRequest,
       "Новая папка не может находиться внутри текущей папки игры"},
      {"a link to the current folder", (m_root / "link").native(), ErrorKind::InvalidRequest,
       "Новая папка совпадает со старой"},
      {"a file in the way", (m_root / "file" / "qh").native(), ErrorKind::AccessDenied, "", true},
      // The kernel lets nobody make a file there, root neither (as on a read-only disk).
      {"a folder no file can be made in", (m_root / "sealed").native(), ErrorKind::AccessDenied,
       "Папка недоступна для записи: " + (m_root / "sealed").native()},
      {"a game runs", (m_root / "new").native(), ErrorKind::AlreadyRunning, "Игра уже запущена", false, true},
      {"a launch is busy", (m_root / "new").native(), ErrorKind::AlreadyRunning, "Игра уже запущена", false, false,
       true},
  };
  write_file(m_root / "file", "x");
  // Links are resolved before comparing: link/qh is really game()/qh, inside the current folder.
  fs::create_directory_symlink(game(), m_root / "link");
  fs::create_directory_symlink("/proc/self/fdinfo", m_root / "sealed");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both flags are set in each round, so a row does not inherit them from the one before.
    m_state->game->running_flag()->store(c.game_running);
    m_state->launch_busy.store(c.launch_busy);
    // With deletion requested, a refused change that still went on would show up as a missing
    // options.txt.
    auto result = change(c.folder, true);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind.code, c.kind);
    // The rest of this message is not pinned; the failed mkdir and its path may stand anywhere in
    // it.
    if (c.prefix_only)
      EXPECT_TRUE(result.error().display.find("mkdir '" + (m_root / "file" / "qh").native() + "'") !=
                  std::string::npos)
          << result.error().display;
    else
      EXPECT_EQ(result.error().display, c.text);
    EXPECT_EQ(result.error().message, result.error().display);
    EXPECT_FALSE(game_dir_override(*m_state).has_value());
    EXPECT_EQ(read_all(game() / "options.txt"), "fov:90");
    EXPECT_EQ(read_all(m_state->settings_path), settings_before);
    EXPECT_FALSE(fs::exists(m_root / "new"));
    EXPECT_EQ(m_state->launch_busy.load(), c.launch_busy);  // a refused change leaves the flag as it was
  }
}

TEST_F(GameDirTest, ASettingsFileThatCannotBeWrittenChangesNothing) {
  // A directory under the temporary file's name makes opening it for writing fail, for root too,
  // so the save breaks before settings.json is touched.
  fs::create_directories(m_root / "data" / "settings.json.tmp");
  const std::string settings_before = read_all(m_state->settings_path);

  auto changed = change((m_root / "new").native(), true);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().kind.code, ErrorKind::AccessDenied);
  EXPECT_TRUE(changed.error().display.find("settings.json.tmp") != std::string::npos) << changed.error().display;
  // The override follows the saved file; set earlier, it would point at a folder the settings do
  // not name.
  EXPECT_FALSE(game_dir_override(*m_state).has_value());
  EXPECT_EQ(read_all(game() / "options.txt"), "fov:90");  // nothing deleted
  EXPECT_EQ(read_all(m_state->settings_path), settings_before);

  // Set in memory alone, so the failed reset has an override it could wrongly lose.
  set_game_dir_override(*m_state, m_root / "chosen");
  auto reset = m_rt.block_on(reset_game_dir(m_state));
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error().kind.code, ErrorKind::AccessDenied);
  EXPECT_EQ(game_dir_override(*m_state), m_root / "chosen");  // the override stays
  EXPECT_EQ(read_all(m_state->settings_path), settings_before);
}

TEST_F(GameDirTest, ADamagedSettingsFileIsKeptAsideBeforeChangeAndResetWriteANewOne) {
  const std::string damaged = R"({"username": "anna", "ram": 6144,)";  // cut short
  // Collects contents, not names, since the part after "corrupt-" is not fixed here.
  auto kept_files = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(m_state->settings_path.parent_path()))
      if (e.path().filename().native().starts_with("settings.json.corrupt-")) out.push_back(read_all(e.path()));
    return out;
  };
  write_file(m_state->settings_path, damaged);
  auto changed = change((m_root / "new").native(), false);
  ASSERT_TRUE(changed.has_value()) << changed.error().display;
  EXPECT_EQ(kept_files(), std::vector<std::string>{damaged});
  EXPECT_EQ(settings::read_game_dir(m_state->settings_path), (m_root / "new").native());

  write_file(m_state->settings_path, damaged);
  auto reset = m_rt.block_on(reset_game_dir(m_state));
  ASSERT_TRUE(reset.has_value());
  // The second copy must not overwrite the first. Both hold the same bytes, so the unspecified
  // order of directory_iterator does not matter.
  EXPECT_EQ(kept_files(), (std::vector<std::string>{damaged, damaged}));
  // Nothing is rescued from text that does not parse: the username is gone from the new file and
  // stays in the copy.
  EXPECT_EQ(read_all(m_state->settings_path), "{}");
}

TEST_F(GameDirTest, ChangeWithoutDeletionKeepsTheOldFolderAndStoresTheText) {
  LogCapture log;
  const std::string target = (m_root / "games" / "qh").native() + "/";  // stored as given
  auto changed = change(target, false);
  ASSERT_TRUE(changed.has_value()) << changed.error().display;
  EXPECT_EQ(*changed, game().native());
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(read_all(game() / "options.txt"), "fov:90");
  EXPECT_EQ(game_dir_override(*m_state), fs::path(target));
  EXPECT_EQ(current_game_dir(*m_state), fs::path(target));
  // "gameDir" is replaced in place: "username" keeps its spot, the indent is two spaces and no
  // newline ends the file.
  EXPECT_EQ(read_all(m_state->settings_path), "{\n  \"username\": \"anna\",\n  \"gameDir\": \"" + target + "\"\n}");
  // Left set, the flag would make the next change fail with AlreadyRunning.
  EXPECT_FALSE(m_state->launch_busy.load());
  const std::string text = log.text();
  EXPECT_NE(text.find("[IPC] Changing game dir to: " + target + ", deleteOld: false"), std::string::npos);
  EXPECT_NE(text.find("[IPC] Game dir changed successfully, old dir was: " + game().native()), std::string::npos);

  // Back: "gameDir" goes, the previous override comes back as text.
  auto reset = m_rt.block_on(reset_game_dir(m_state));
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(*reset, std::optional<std::string>(target));
  EXPECT_FALSE(game_dir_override(*m_state).has_value());
  EXPECT_EQ(read_all(m_state->settings_path), "{\n  \"username\": \"anna\"\n}");
  auto again = m_rt.block_on(reset_game_dir(m_state));
  ASSERT_TRUE(again.has_value());
  // With no override left a reset still succeeds and returns nullopt, so it can be repeated.
  EXPECT_EQ(*again, std::nullopt);
}

TEST_F(GameDirTest, DeletionCarriesModsAndResourcePacksAndNeverFollowsLinks) {
  write_file(game() / "mods" / "sodium.jar", "s");
  write_file(game() / "mods" / "extra" / "x.jar", "x");
  write_file(game() / "resourcepacks" / "pack.zip", "p");
  write_file(m_root / "outside" / "keep.txt", "keep");
  // Deletion has to remove this link itself; going through it would delete keep.txt outside the
  // game folder.
  fs::create_directory_symlink(m_root / "outside", game() / "linked");
  write_file(m_root / "new" / "resourcepacks" / "other.zip", "o");  // an existing folder takes the rest

  auto changed = change((m_root / "new").native(), true);
  ASSERT_TRUE(changed.has_value()) << changed.error().display;
  EXPECT_FALSE(fs::exists(game()));
  EXPECT_EQ(read_all(m_root / "new" / "mods" / "sodium.jar"), "s");
  EXPECT_EQ(read_all(m_root / "new" / "mods" / "extra" / "x.jar"), "x");
  EXPECT_EQ(read_all(m_root / "new" / "resourcepacks" / "pack.zip"), "p");
  EXPECT_EQ(read_all(m_root / "new" / "resourcepacks" / "other.zip"), "o");
  EXPECT_EQ(read_all(m_root / "outside" / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(m_root / "new" / "options.txt"));  // only the player's folders move
  EXPECT_TRUE(dialogs().empty()) << "everything was carried";
}

TEST_F(GameDirTest, AClashKeepsTheOldFolderAndTellsThePlayerWhatStayed) {
  LogCapture log;
  // sodium.jar and iris.jar exist on both sides, lithium.jar in the old folder alone, and
  // resourcepacks is a file here but a folder there. So one name can move and three must stay.
  write_file(game() / "mods" / "sodium.jar", "old");
  write_file(game() / "mods" / "lithium.jar", "l");
  write_file(game() / "mods" / "iris.jar", "i");
  write_file(game() / "resourcepacks", "a file where the new folder has a folder");
  write_file(m_root / "new" / "mods" / "sodium.jar", "new");
  write_file(m_root / "new" / "mods" / "iris.jar", "new");
  write_file(m_root / "new" / "resourcepacks" / "pack.zip", "p");

  auto changed = change((m_root / "new").native(), true);
  ASSERT_TRUE(changed.has_value()) << changed.error().display;
  EXPECT_EQ(read_all(m_root / "new" / "mods" / "sodium.jar"), "new");  // a name already there stays
  // One clash does not stop the rest of the folder from moving.
  EXPECT_EQ(read_all(m_root / "new" / "mods" / "lithium.jar"), "l");
  EXPECT_EQ(read_all(game() / "mods" / "sodium.jar"), "old");
  EXPECT_EQ(read_all(game() / "options.txt"), "fov:90");
  EXPECT_EQ(current_game_dir(*m_state), m_root / "new");
  // Names are relative to the old folder and sorted: iris comes before sodium although it was
  // written later.
  EXPECT_NE(log.text().find("[WARN] [IPC] Old game dir " + game().native() +
                            " kept: could not move mods/iris.jar, mods/sodium.jar, resourcepacks\n"),
            std::string::npos)
      << log.text();
  const auto shown = dialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Папка игры изменена");
  EXPECT_EQ(shown[0].message, "Не удалось перенести в новую папку, остались в старой папке " + game().native() +
                                  ":\nmods/iris.jar\nmods/sodium.jar\nresourcepacks");
  EXPECT_FALSE(shown[0].wait);
}

TEST_F(GameDirTest, ALongListOfWhatStayedNamesTheFirstTen) {
  for (int i = 0; i < 12; ++i) {
    // Two digits keep text order and number order alike; unpadded, mod-10 would sort before mod-2.
    const std::string name = fmt::format("mod-{:02}.jar", i);
    write_file(game() / "mods" / name, "old");
    write_file(m_root / "new" / "mods" / name, "new");
  }
  ASSERT_TRUE(change((m_root / "new").native(), true).has_value());
  const auto shown = dialogs();
  ASSERT_EQ(shown.size(), 1u);
  std::string list;
  // Names 00 to 09 are listed and 12 - 10 = 2 go into the closing count.
  for (int i = 0; i < 10; ++i) list += fmt::format("\nmods/mod-{:02}.jar", i);
  EXPECT_EQ(shown[0].message,
            "Не удалось перенести в новую папку, остались в старой папке " + game().native() + ":" + list + "\nи ещё 2");
}

TEST_F(GameDirTest, AnOldFolderThatFailsTheRulesIsNeverDeleted) {
  LogCapture log;
  write_file(m_home / "notes.txt", "mine");
  write_file(m_home / "mods" / "a.jar", "a");
  // Set directly, as change_game_dir would refuse the home folder.
  set_game_dir_override(*m_state, m_home);  // "gameDir" named the home folder

  auto changed = change((m_root / "elsewhere").native(), true);
  ASSERT_TRUE(changed.has_value()) << changed.error().display;
  EXPECT_EQ(*changed, m_home.native());
  EXPECT_EQ(read_all(m_home / "notes.txt"), "mine");
  EXPECT_EQ(read_all(m_home / "mods" / "a.jar"), "a");  // nothing carried out of it either
  // The default folder lies below home as well, so it would go too if home were deleted.
  EXPECT_EQ(read_all(game() / "options.txt"), "fov:90");
  EXPECT_EQ(current_game_dir(*m_state), m_root / "elsewhere");
  EXPECT_NE(log.text().find("[WARN] [IPC] Old game dir " + m_home.native() + " not deleted: Недопустимая директория: " +
                            m_home.native()),
            std::string::npos);
  const auto shown = dialogs();
  ASSERT_EQ(shown.size(), 1u);
  // "mods" is named as a whole, not file by file; notes.txt is not listed, as it is not in one of
  // the folders that get carried over.
  EXPECT_EQ(shown[0].message, "Не удалось перенести в новую папку, остались в старой папке " + m_home.native() + ":\nmods");
}

TEST_F(GameDirTest, AMissingOldFolderNeedsNoDeletion) {
  set_game_dir_override(*m_state, m_root / "gone");
  auto changed = change((m_root / "new").native(), true);
  ASSERT_TRUE(changed.has_value()) << changed.error().display;
  EXPECT_EQ(*changed, (m_root / "gone").native());
  EXPECT_TRUE(fs::is_directory(m_root / "new"));
}

TEST_F(GameDirTest, PickerOpensInTheSavedFolderEvenWhenMissing) {
  auto request = m_rt.block_on(pick_game_dir(m_state));
  EXPECT_EQ(request, (FileDialogRequest{.title = "Выберите папку для игры", .start_dir = game(), .pick_folder = true}));
  write_file(m_state->settings_path, R"({"gameDir": "/mnt/missing/qh"})");
  // The override was never set, so the new start folder comes from the file, read again on this
  // call.
  request = m_rt.block_on(pick_game_dir(m_state));
  EXPECT_EQ(request.start_dir, fs::path("/mnt/missing/qh"));
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_core
