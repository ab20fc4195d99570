#include <qh_platform/open.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logged_run.hpp"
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
  void SetUp() override {
    m_old_path = ::getenv("PATH") ? std::optional<std::string>(::getenv("PATH")) : std::nullopt;
    ::unsetenv("BROWSER");
  }
  void TearDown() override {
    ::unsetenv("BROWSER");
    if (m_old_path) ::setenv("PATH", m_old_path->c_str(), 1);
  }

  fs::path recorder(const std::string& name) {
    const fs::path script = m_dir / name;
    const fs::path out = m_dir / (name + ".out");
    std::ofstream(script) << "#!/bin/sh\n{ printf '%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '"
                          << out.string() << ".part' && /bin/mv '" << out.string() << ".part' '" << out.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  // The arguments the recorder named `name` received (waits up to 10 s).
  std::optional<std::vector<std::string>> received(const std::string& name) {
    const fs::path out = m_dir / (name + ".out");
    for (int i = 0; i < 1000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string text = logged::slurp(out);
    if (text.empty()) return std::nullopt;
    const auto nl = text.find('\n');
    std::vector<std::string> args;
    std::size_t pos = nl + 1;
    while (pos < text.size()) {
      const auto end = text.find('\0', pos);
      args.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    EXPECT_EQ(std::stoul(text.substr(0, nl)), args.size());
    return args;
  }

  qh_testkit::ScratchDir m_scratch{"qh-open"};
  fs::path m_dir = m_scratch.path();
  std::optional<std::string> m_old_path;
};

TEST_F(OpenTest, BrowserProgramGetsTheUrlAsItsOnlyArgumentWithMetacharactersInert) {
  const fs::path mark = m_dir / "pwned";
  const std::string url = "https://example.org/a b?x=1&y=$(touch " + mark.string() + ");touch " +
                          mark.string() + " `touch " + mark.string() + "` 'q' \"d\" | > <";
  ::setenv("BROWSER", recorder("browser").c_str(), 1);
  auto opened = open_url(url);
  ASSERT_TRUE(opened) << opened.error().to_string();
  const auto args = received("browser");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, std::vector<std::string>{url});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(mark));
}

TEST_F(OpenTest, WithoutBrowserXdgOpenGetsTheUrl) {
  const fs::path opener = recorder("xdg-open");
  ::setenv("PATH", m_dir.c_str(), 1);
  ASSERT_TRUE(open_url("https://example.org/?q=a;b"));
  EXPECT_EQ(received("xdg-open"), std::vector<std::string>{"https://example.org/?q=a;b"});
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
  EXPECT_FALSE(open_url("--new-instance"));
  EXPECT_FALSE(fs::exists(m_dir / "browser.out"));
}

TEST_F(OpenTest, RelativePathBeginningWithDashReachesTheOpenerAsAnAbsolutePath) {
  recorder("xdg-open");
  fs::create_directory(m_dir / "-rf");
  ::setenv("PATH", m_dir.c_str(), 1);
  const auto old_cwd = fs::current_path();
  fs::current_path(m_dir);
  const auto outcome = logged::run([] { return open_path("-rf") ? std::string("ok") : std::string("failed"); });
  fs::current_path(old_cwd);
  EXPECT_EQ(outcome.result, "ok");
  EXPECT_EQ(received("xdg-open"), std::vector<std::string>{(m_dir / "-rf").string()});
  EXPECT_NE(outcome.log.find("[INFO] [OpenFolder] Opened: -rf\n"), std::string::npos) << outcome.log;
}

TEST_F(OpenTest, TheOpenersExitStatusDecides) {
  const fs::path stop = m_dir / "stop";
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
      // A file manager run in the opener's own place keeps it running (here
      // until the test ends: its stop mark, or its folder gone).
      {"still showing the folder",
       "while [ -d '" + m_dir.string() + "' ] && [ ! -e '" + stop.string() + "' ]; do sleep 0.02; done", std::nullopt},
  };
  ::setenv("PATH", (m_dir.string() + ":/usr/bin:/bin").c_str(), 1);
  const std::string folder = m_dir.string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(m_dir / "xdg-open", std::ios::trunc) << "#!/bin/sh\n" << c.body << "\n";
    fs::permissions(m_dir / "xdg-open", fs::perms::owner_all);
    // An opener that fails gets the whole patience, so that a busy machine
    // starting it late is not taken for one still running; one that is
    // opened either way is given little.
    const auto patience = c.failure ? qh_platform::open::kOpenerPatience : std::chrono::milliseconds(300);
    const auto outcome = logged::run([&] {
      auto r = open_path(folder, patience);
      return r ? std::string("ok") : r.error();
    });
    if (!c.failure) {
      EXPECT_EQ(outcome.result, "ok");
      EXPECT_NE(outcome.log.find("[INFO] [OpenFolder] Opened: " + folder + "\n"), std::string::npos) << outcome.log;
    } else {
      EXPECT_EQ(outcome.result, *c.failure);
      EXPECT_NE(outcome.log.find("[ERROR] [OpenFolder] shell.openPath failed for " + folder + ": " + *c.failure + "\n"),
                std::string::npos)
          << outcome.log;
    }
  }
  std::ofstream(stop) << "";
}

TEST_F(OpenTest, AMissingOpenerFailsWithTheSpawnText) {
  ::setenv("PATH", m_dir.c_str(), 1);  // no xdg-open there
  const auto outcome = logged::run([&] {
    auto r = open_path(m_dir.string());
    return r ? std::string("ok") : r.error();
  });
  EXPECT_EQ(outcome.result, "error spawning command(s) 'xdg-open'");
}

TEST_F(OpenTest, MissingFolderFailsAndLogsTheError) {
  recorder("xdg-open");
  ::setenv("PATH", m_dir.c_str(), 1);
  const std::string missing = (m_dir / "missing").string();
  const auto outcome = logged::run([&] {
    auto r = open_path(missing);
    return r ? std::string("ok") : r.error();
  });
  EXPECT_EQ(outcome.result, "No such file or directory (os error 2)");
  EXPECT_NE(outcome.log.find("[ERROR] [OpenFolder] shell.openPath failed for " + missing +
                             ": No such file or directory (os error 2)\n"),
            std::string::npos)
      << outcome.log;
  EXPECT_FALSE(fs::exists(m_dir / "xdg-open.out"));
}

}  // namespace

}  // namespace QH_TEST_FILE
