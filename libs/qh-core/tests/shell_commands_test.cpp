/*
 * Runs the link, folder, Java picker and memory commands on a scratch directory tree, with a
 * recording program in place of the browser and of xdg-open. A test that expects a program to
 * start calls next_record() first, which names a fresh output file through the environment, then
 * runs the command to its end on the runtime and waits for that file. The recorded argument list
 * shows what the started program received. Refusals and failures are read from the returned value,
 * the captured log and the absence of a record.
 */
#include <qh_core/shell_commands.hpp>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>
#include <qh_core/core_state.hpp>
#include <qh_core/game_dir.hpp>
#include <qh_platform/hw.hpp>
#include <qh_rt/runtime.hpp>
#include <qh_testkit/recorder.hpp>

#include "core_stand.hpp"

namespace qh_core {
namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LogCapture;
using test::write_file;

// A scratch launcher whose browser and desktop opener are the recording program.
class ShellCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_state = std::make_shared<CoreState>();
    m_state->paths = {m_root / "data", m_root / "home", m_root / "home/game", m_root / "data/logs", m_root / "tmp"};
    m_state->settings_path = m_root / "data/settings.json";
    fs::create_directories(m_root / "bin");
    // The link's name matters: the folder commands start the opener by its bare name. PATH is then
    // cut down to this one folder, so an xdg-open installed on the machine cannot be picked up
    // instead.
    fs::create_symlink(qh_testkit::recorder_program(), m_root / "bin" / "xdg-open");
    ::setenv("PATH", (m_root / "bin").c_str(), 1);
    ::setenv("BROWSER", qh_testkit::recorder_program().c_str(), 1);
  }
  void TearDown() override { m_state.reset(); }

  // Where the next started program writes its record.
  fs::path next_record() {
    // The counter goes up before use, so the first file is rec-1.json. A path is not reused within
    // a test, so a program that starts late cannot be taken for the next case's. Call this before
    // the command, since a child sees the environment as it was when it started.
    const fs::path out = m_root / ("rec-" + std::to_string(++m_records) + ".json");
    ::setenv("QH_RECORDER_OUT", out.c_str(), 1);
    return out;
  }

  // Covers the three variables that SetUp() and next_record() overwrite. As the first member it is
  // built before they change and destroyed after all the others.
  test::SavedEnvironment m_env{"PATH", "BROWSER", "QH_RECORDER_OUT"};
  qh_rt::Runtime m_rt;
  qh_testkit::ScratchDir m_scratch{"qh-shell"};
  // Initialised from m_scratch, so it has to stay declared below it.
  fs::path m_root = m_scratch.path();
  std::shared_ptr<CoreState> m_state;
  int m_records = 0;
};

// Accepted links arrive in parsed form: scheme and host in lower case, the path's case kept, a
// bare host given a slash and an inner space written as %20.
TEST_F(ShellCommandsTest, OpenExternalHandsTheBrowserTheParsedLinkAsOneArgument) {
  LogCapture log;
  const struct {
    const char* name;
    std::string url;
    std::optional<std::string> opened;  // nothing: blocked
  } cases[] = {
      {"https", "https://quendarholm.example/rules", "https://quendarholm.example/rules"},
      {"capitals", "HTTPS://Quendarholm.EXAMPLE/Rules", "https://quendarholm.example/Rules"},
      {"http", "http://example.org", "http://example.org/"},
      {"mailto", "mailto:support@example.org", "mailto:support@example.org"},
      {"leading spaces and a space inside", "  https://example.org/a b", "https://example.org/a%20b"},
      {"tab in the scheme", "ht\ttps://x", "https://x/"},
      {"leading control", "\x01https://example.org/", "https://example.org/"},
      {"file", "file:///etc/passwd", std::nullopt},
      {"ftp", "ftp://example.org/", std::nullopt},
      {"javascript", "javascript:alert(1)", std::nullopt},
      {"empty", "", std::nullopt},
      {"bare word", "quendarholm", std::nullopt},
  };
  // Absence cannot be waited for, so these paths are kept and checked once the whole table has
  // run.
  std::vector<fs::path> blocked;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = next_record();
    m_rt.block_on(open_external(m_state, c.url));
    if (!c.opened) {
      blocked.push_back(out);
      continue;
    }
    // The started program writes its record on its own time, possibly after the command has
    // returned.
    auto record = qh_testkit::wait_for_record(out, 10s);
    ASSERT_TRUE(record);
    // Comparing the whole vector proves that nothing was split or added: argv[0] is the value of
    // BROWSER and the link is the single argument after it.
    EXPECT_EQ(record->argv, (std::vector<std::string>{qh_testkit::recorder_program().string(), *c.opened}));
  }
  const std::string text = log.text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Checked in both directions: a blocked link has its line and an opened one has none. The line
    // carries the text as it was passed in, not the parsed form, and the line break at the end
    // keeps a longer link from matching.
    EXPECT_EQ(text.find("[WARN] [IPC] Blocked open-external for unsafe URL: " + c.url + "\n") != std::string::npos,
              !c.opened);
  }
  for (const auto& out : blocked) EXPECT_FALSE(fs::exists(out)) << out;
}

TEST_F(ShellCommandsTest, OpenFolderCommandsCreateAndOpenTheirFolder) {
  const fs::path other = m_root / "other";
  // Only the last row calls this. It moves the game folder for good, so a row placed after it
  // would no longer match the folders taken from the state.
  const auto change = [&] {
    return m_rt.block_on(change_game_dir(m_state, (m_root / "moved").native(), false));
  };
  const struct {
    const char* name;
    // A deferred call, because the record path must be set before the command runs. The folder
    // column, in contrast, is worked out while the table is built, before any change.
    std::function<FolderOpened()> run;
    fs::path folder;
  } cases[] = {
      {"mods of the effective folder", [&] { return m_rt.block_on(open_mods_folder(m_state, std::nullopt)); },
       m_state->paths.game_dir / "mods"},
      {"an empty text is no folder", [&] { return m_rt.block_on(open_mods_folder(m_state, "")); },
       m_state->paths.game_dir / "mods"},
      {"mods of the given folder", [&] { return m_rt.block_on(open_mods_folder(m_state, other.native())); },
       other / "mods"},
      {"launcher logs", [&] { return m_rt.block_on(open_logs_folder(m_state)); }, m_state->paths.logs_dir},
      {"game logs", [&] { return m_rt.block_on(open_game_logs_folder(m_state)); }, m_state->paths.game_dir / "logs"},
      {"game logs after a change",
       [&] {
         EXPECT_TRUE(change().has_value());
         return m_rt.block_on(open_game_logs_folder(m_state));
       },
       m_root / "moved" / "logs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = next_record();
    const FolderOpened opened = c.run();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // The test itself creates none of these folders, so their existence is the command's work.
    EXPECT_TRUE(fs::is_directory(c.folder));
    auto record = qh_testkit::wait_for_record(out, 10s);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->argv, (std::vector<std::string>{"xdg-open", c.folder.string()}));
  }
}

TEST_F(ShellCommandsTest, AFolderThatCannotBeOpenedGivesItsPath) {
  LogCapture log;
  // A regular file in the parent's place makes creating the folder below it fail, whatever rights
  // the test runs with.
  write_file(m_root / "blocked", "a file where the game folder's parent should be");
  set_game_dir_override(*m_state, m_root / "blocked" / "game");
  const fs::path out = next_record();
  const FolderOpened opened = m_rt.block_on(open_game_logs_folder(m_state));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), (m_root / "blocked" / "game" / "logs").native());
  // The text after the last colon is left open, since it describes the cause.
  EXPECT_NE(log.text().find("[ERROR] [OpenFolder] shell.openPath failed for " + opened.error() + ": "),
            std::string::npos);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(ShellCommandsTest, AnOpenerThatFindsNoFileManagerGivesThePathForTheFallback) {
  // What xdg-open does where no program opens folders: it says so and ends
  // with 3, at once, or after trying every browser it knows (seconds on a
  // busy machine).
  for (const char* before : {"", "sleep 4\n"}) {
    SCOPED_TRACE(before);
    LogCapture log;
    // Remove the link first: writing through it would overwrite the recording program itself.
    fs::remove(m_root / "bin" / "xdg-open");
    write_file(m_root / "bin" / "xdg-open", std::string("#!/bin/sh\n") + before +
                                                "echo 'xdg-open: no method available for opening' >&2\nexit 3\n");
    // The script needs the execute bit. PATH also gets the system folders back here, because the
    // script calls sleep.
    fs::permissions(m_root / "bin" / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", ((m_root / "bin").native() + ":/usr/bin:/bin").c_str(), 1);
    const FolderOpened opened = m_rt.block_on(open_mods_folder(m_state, std::nullopt));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), (m_state->paths.game_dir / "mods").native());
    EXPECT_NE(log.text().find("[ERROR] [OpenFolder] shell.openPath failed for " + opened.error() +
                              ": xdg-open failed with exit code 3\n"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find("Opened"), std::string::npos) << log.text();
  }
}

TEST_F(ShellCommandsTest, JavaPickerStartsAtTheFirstRuntimeInTheHomeElseTheSystemFolders) {
  const fs::path home = m_root / "home";
  const fs::path jvm = m_root / "jvm";
  // Passing the folders in keeps the result independent of the Java installed on the machine.
  const JavaSearchDirs dirs{.jvm_dir = jvm, .bin_dir = m_root / "usr-bin"};
  const std::vector<FileFilter> filters{{"Java Executable", {"java"}}, {"All Files", {"*"}}};

  // Nothing in the home: the system's Java folder when it exists, else the programs.
  EXPECT_EQ(java_picker_request(home, dirs),
            (FileDialogRequest{.title = "Выберите java", .filters = filters, .start_dir = m_root / "usr-bin"}));
  fs::create_directories(jvm);
  EXPECT_EQ(java_picker_request(home, dirs).start_dir, jvm);

  // A link to a runtime and a file named like one are skipped; a real runtime folder counts.
  write_file(m_root / "elsewhere" / "bin" / "java", "#!");
  // The home does not exist before this line, so the two requests above also cover a missing home.
  fs::create_directories(home);
  fs::create_directory_symlink(m_root / "elsewhere", home / "linked-jdk");
  write_file(home / "notes" / "bin" / "javac", "");
  EXPECT_EQ(java_picker_request(home, dirs).start_dir, jvm);
  write_file(home / "jdk-21" / "bin" / "java", "#!");
  EXPECT_EQ(java_picker_request(home, dirs).start_dir, home / "jdk-21" / "bin");

  // The command takes the home from the state and has to agree with the direct call above. The
  // runtime found there comes first, so the machine's own Java folders do not affect the result.
  const auto request = m_rt.block_on(pick_java_path(m_state));
  EXPECT_EQ(request.start_dir, home / "jdk-21" / "bin");
  EXPECT_EQ(request.filters, filters);
  EXPECT_FALSE(request.pick_folder);
}

TEST_F(ShellCommandsTest, SystemMemoryIsTheTotalInWholeMebibytes) {
  const std::uint64_t mib = m_rt.block_on(get_system_memory_mb(m_state));
  EXPECT_GT(mib, 0u);
  // 1048576 is 1024 * 1024, and the integer division rounds down: 16777000000 bytes give 15999,
  // not 16000.
  EXPECT_EQ(mib, qh_platform::hw::total_memory_bytes() / 1048576);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_core
