/*
 * Runs open_url and open_path against small shell scripts planted in a scratch folder instead of a
 * real browser or xdg-open, and checks what the scripts received, what the call returned and what
 * was logged. The tests steer the choice of program through BROWSER and PATH, which belong to the
 * whole process. A URL opener is detached, so its test has to wait for the file the script leaves
 * behind; open_path answers only when its opener ends, and that exit status decides the result.
 */
#include <qh_platform/open.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logged_run.hpp"
#include <qh_rt/runtime.hpp>
#include <qh_testkit/saved_environment.hpp>
#include <qh_testkit/scratch_dir.hpp>

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using qh_platform::open::open_path;
using qh_platform::open::open_url;

// A folder with a recording program: it writes its argument count and each
// argument (NUL-terminated) to "<name>.out".
class OpenTest : public ::testing::Test {
 protected:
  // A BROWSER set in the session that runs the tests would otherwise be started in place of the
  // planted xdg-open.
  void SetUp() override { ::unsetenv("BROWSER"); }

  // The script writes to a ".part" file and renames it, so a ".out" file that exists is already
  // complete. It calls mv by its full path because some tests cut PATH down to the scratch folder.
  fs::path recorder(const std::string& name) {
    const fs::path script = m_dir / name;
    const fs::path out = m_dir / (name + ".out");
    std::ofstream(script) << "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '"
                          << out.string() << ".part' && /bin/mv '" << out.string() << ".part' '" << out.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  // Whether the file is there within 30 s.
  static bool appears(const fs::path& file) {
    // 3000 rounds of 10 ms make the 30 seconds.
    for (int i = 0; i < 3000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(file);
  }

  // The arguments the recorder named `name` received (waits up to 30 s).
  std::optional<std::vector<std::string>> received(const std::string& name) {
    const fs::path out = m_dir / (name + ".out");
    (void)appears(out);
    const std::string text = logged::slurp(out);
    // A recorder that ran writes at least its count line, so empty text means that it never did.
    if (text.empty()) return std::nullopt;
    const auto nl = text.find('\n');
    std::vector<std::string> args;
    // For the arguments "a" and "b c" the text is "2", a newline, then a, NUL, b c, NUL, and the
    // loop cuts at each NUL. Blanks, newlines and empty arguments therefore come through intact.
    std::size_t pos = nl + 1;
    while (pos < text.size()) {
      const auto end = text.find('\0', pos);
      args.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    EXPECT_EQ(std::stoul(text.substr(0, nl)), args.size());
    return args;
  }

  // open_path on the runtime, to its end: "ok" or the failure's text.
  std::string open(std::string path) {
    auto r = m_rt.block_on(open_path(std::move(path)));
    return r ? std::string("ok") : r.error();
  }

  // xdg-open as `body`, a shell script's lines.
  void opener(const std::string& body) {
    // Truncating lets each case of a table replace the script of the one before.
    std::ofstream(m_dir / "xdg-open", std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(m_dir / "xdg-open", fs::perms::owner_all);
  }

  qh_testkit::ScratchDir m_scratch{"qh-open"};
  fs::path m_dir = m_scratch.path();
  qh_testkit::SavedEnvironment m_env{"PATH", "BROWSER"};
  // Declared last and so destroyed first, while the scratch folder still exists.
  qh_rt::Runtime m_rt;
};

TEST_F(OpenTest, BrowserProgramGetsTheUrlAsItsOnlyArgumentWithMetacharactersInert) {
  const fs::path mark = m_dir / "pwned";
  // If a shell evaluated any of the substitutions or separators, the touch would create the mark
  // file.
  const std::string url = "https://example.org/a b?x=1&y=$(touch " + mark.string() + ");touch " +
                          mark.string() + " `touch " + mark.string() + "` 'q' \"d\" | > <";
  ::setenv("BROWSER", recorder("browser").c_str(), 1);
  auto opened = open_url(url);
  ASSERT_TRUE(opened) << opened.error().to_string();
  const auto args = received("browser");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, std::vector<std::string>{url});
  // Leaves a stray touch a moment to show itself before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(mark));
}

TEST_F(OpenTest, WithoutBrowserXdgOpenGetsTheUrl) {
  // The recorder takes the opener's name, and PATH is then cut to its folder so that an installed
  // xdg-open cannot be found.
  const fs::path opener = recorder("xdg-open");
  ::setenv("PATH", m_dir.c_str(), 1);
  ASSERT_TRUE(open_url("https://example.org/?q=a;b"));
  EXPECT_EQ(received("xdg-open"), std::vector<std::string>{"https://example.org/?q=a;b"});
  // Without this, the second wait would find the record of the first run and return at once.
  fs::remove(m_dir / "xdg-open.out");
  ::setenv("BROWSER", "", 1);  // empty counts as unset
  ASSERT_TRUE(open_url("https://example.org/2"));
  // Wait for the detached opener, so that it has finished writing before the folder goes.
  EXPECT_EQ(received("xdg-open"), std::vector<std::string>{"https://example.org/2"});
}

TEST_F(OpenTest, ProgramsThatCannotStartFailWithTheSpawnText) {
  ::setenv("BROWSER", "/nonexistent/qh-browser", 1);
  auto r = open_url("https://example.org/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "error spawning command(s) '/nonexistent/qh-browser'");

  ::unsetenv("BROWSER");
  ::setenv("PATH", m_dir.c_str(), 1);  // no xdg-open there
  r = open_url("https://example.org/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "error spawning command(s) 'xdg-open'");
}

TEST_F(OpenTest, UrlThatLooksLikeAnOptionIsRefused) {
  ::setenv("BROWSER", recorder("browser").c_str(), 1);
  // A browser would read this text as one of its options, so the call must fail without starting
  // the program.
  EXPECT_FALSE(open_url("--new-instance"));
  EXPECT_FALSE(fs::exists(m_dir / "browser.out"));
}

TEST_F(OpenTest, RelativePathBeginningWithDashReachesTheOpenerAsAnAbsolutePath) {
  recorder("xdg-open");
  fs::create_directory(m_dir / "-rf");
  ::setenv("PATH", m_dir.c_str(), 1);
  // The working directory is shared by the whole process, so it is put back right after the call,
  // before the results are checked.
  const auto old_cwd = fs::current_path();
  fs::current_path(m_dir);
  const auto outcome = logged::run([&] { return open("-rf"); });
  fs::current_path(old_cwd);
  EXPECT_EQ(outcome.result, "ok");
  EXPECT_EQ(received("xdg-open"), std::vector<std::string>{(m_dir / "-rf").string()});
  // The opener gets the absolute path, but the log shows the path as the caller gave it.
  EXPECT_NE(outcome.log.find("[INFO] [OpenFolder] Opened: -rf\n"), std::string::npos) << outcome.log;
}

TEST_F(OpenTest, TheOpenersExitStatusDecides) {
  const struct {
    const char* name;
    std::string body;
    std::optional<std::string> failure;  // none: opened
  } cases[] = {
      {"handed on", "exit 0", std::nullopt},
      // What xdg-open says where no program opens folders.
      {"nothing to open it with", "exit 3", "xdg-open failed with exit code 3"},
      {"the action failed", "exit 4", "xdg-open failed with exit code 4"},
      {"killed", "kill -9 $$", "xdg-open was ended by signal 9"},
      // Without a file manager xdg-open tries every browser it knows before
      // it gives up: seconds on a busy machine, past any wait for a quick answer.
      {"gives up after trying the browsers", "sleep 4\necho 'xdg-open: no method available for opening' >&2\nexit 3",
       "xdg-open failed with exit code 3"},
  };
  ::setenv("PATH", (m_dir.string() + ":/usr/bin:/bin").c_str(), 1);
  const std::string folder = m_dir.string();
  // The scratch folder comes first in PATH so that the planted opener wins; the system folders
  // stay behind it because a script body calls sleep.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opener(c.body);
    const auto outcome = logged::run([&] { return open(folder); });
    if (!c.failure) {
      EXPECT_EQ(outcome.result, "ok");
      // The whole log is compared, so an extra line would fail as well.
      EXPECT_EQ(outcome.log, "[INFO] [OpenFolder] Opened: " + folder + "\n");
    } else {
      EXPECT_EQ(outcome.result, *c.failure);
      EXPECT_EQ(outcome.log, "[ERROR] [OpenFolder] shell.openPath failed for " + folder + ": " + *c.failure + "\n");
    }
  }
}

// A file manager run in the opener's own place keeps it running while it
// shows the folder: nothing is said until it closes, and its status decides.
TEST_F(OpenTest, AnOpenerThatKeepsRunningIsAnsweredWhenItEnds) {
  const fs::path started = m_dir / "started";
  const fs::path closed = m_dir / "closed";
  ::setenv("PATH", (m_dir.string() + ":/usr/bin:/bin").c_str(), 1);
  const std::string folder = m_dir.string();
  // One round ends in success and one in failure, to show that a late status counts as much as a
  // quick one.
  for (const int code : {0, 4}) {
    SCOPED_TRACE(code);
    // Marker files left from the first round would make the second look started and closed at
    // once.
    fs::remove(started);
    fs::remove(closed);
    // Until the test closes it (or its folder goes).
    opener("touch '" + started.string() + "'\nwhile [ -d '" + folder + "' ] && [ ! -e '" + closed.string() +
           "' ]; do sleep 0.02; done\nexit " + std::to_string(code));
    // Captured here and not through logged::run, because the log has to be read while the call is
    // still waiting.
    qh_log::LogCapture log;
    // open blocks until the opener ends, so it needs a thread of its own.
    auto answer = std::async(std::launch::async, [&] { return open(folder); });
    // Once this file exists the opener is surely running, so the missing answer below is not just
    // a slow start.
    EXPECT_TRUE(appears(started));
    // A wait of zero seconds only asks; timeout means there is no answer yet.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(log.text(), "");
    // Creating the file ends the script's loop at its next look, and the script exits with the
    // code of this round.
    std::ofstream(closed) << "";
    EXPECT_EQ(answer.get(), code == 0 ? "ok" : "xdg-open failed with exit code 4");
    EXPECT_EQ(log.text(), code == 0 ? "[INFO] [OpenFolder] Opened: " + folder + "\n"
                                    : "[ERROR] [OpenFolder] shell.openPath failed for " + folder +
                                          ": xdg-open failed with exit code 4\n");
  }
}

TEST_F(OpenTest, AMissingOpenerFailsWithTheSpawnText) {
  ::setenv("PATH", m_dir.c_str(), 1);  // no xdg-open there
  const auto outcome = logged::run([&] { return open(m_dir.string()); });
  EXPECT_EQ(outcome.result, "error spawning command(s) 'xdg-open'");
}

TEST_F(OpenTest, MissingFolderFailsAndLogsTheError) {
  // A working opener is in place, so the failure can only come from the missing folder, and the
  // absent record shows that the opener was not run.
  recorder("xdg-open");
  ::setenv("PATH", m_dir.c_str(), 1);
  const std::string missing = (m_dir / "missing").string();
  const auto outcome = logged::run([&] { return open(missing); });
  EXPECT_EQ(outcome.result, "No such file or directory (os error 2)");
  EXPECT_NE(outcome.log.find("[ERROR] [OpenFolder] shell.openPath failed for " + missing +
                             ": No such file or directory (os error 2)\n"),
            std::string::npos)
      << outcome.log;
  EXPECT_FALSE(fs::exists(m_dir / "xdg-open.out"));
}

}  // namespace

}  // namespace QH_TEST_FILE
