// Runs the built launcher as a process, with its folders in a temporary home.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <qh_platform/single_instance.hpp>

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>
#include <qh_testkit/unserved_display.hpp>

extern char** environ;

namespace QH_TEST_FILE {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"home", "config", "share", "tmp", "run"}) fs::create_directory(m_root / d);
    ::chmod((m_root / "run").c_str(), 0700);
  }
  void TearDown() override {
    for (pid_t pid : m_running) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  fs::path data_dir() const { return m_root / "config" / "Quendarholm Launcher"; }
  fs::path logs_dir() const { return data_dir() / "logs"; }
  fs::path socket_path() const {
    return m_root / "run" / "quendarholm-launcher" / qh_platform::single_instance::pipe_file_name(data_dir());
  }

  // Starts the launcher with stdin from /dev/null and a clean environment.
  // `stderr_to` takes its standard error (else it is left as the test's);
  // `env_changes` replaces variables.
  pid_t start(const std::string& placeholder, std::vector<std::string> extra_args = {},
              bool close_std = false, const fs::path& stderr_to = {},
              const std::map<std::string, std::string>& env_changes = {}) {
    std::map<std::string, std::string> env = {
        {"HOME", (m_root / "home").string()},      {"XDG_CONFIG_HOME", (m_root / "config").string()},
        {"XDG_DATA_HOME", (m_root / "share").string()}, {"XDG_RUNTIME_DIR", (m_root / "run").string()},
        {"TMPDIR", (m_root / "tmp").string()},     {"PATH", "/usr/bin:/bin"},
    };
    if (!placeholder.empty()) env["QH_UI_PLACEHOLDER"] = placeholder;
    for (const auto& [name, value] : env_changes) env[name] = value;
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) env[keep] = v;
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args = {QH_LAUNCHER_EXE};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (close_std) {
      for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      if (!stderr_to.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderr_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    m_running.push_back(pid);
    return pid;
  }

  // The exit code, or nothing when the process did not end in time.
  std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(m_running, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  std::string log_text() const {
    std::stringstream text;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(logs_dir(), ec)) text << std::ifstream(e.path()).rdbuf();
    return text.str();
  }

  bool wait_for_log(std::string_view needle, std::chrono::milliseconds limit = 20s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (log_text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  static int count(const std::string& text, std::string_view needle) {
    int n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
  }

  // The messages of the log's lines, in order (time and level cut off).
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    std::istringstream in(log_text());
    for (std::string line; std::getline(in, line);) {
      const auto level_end = line.find("] ", line.find("] [") + 3);
      out.push_back(level_end == std::string::npos ? line : line.substr(level_end + 2));
    }
    return out;
  }

  qh_testkit::ScratchDir m_scratch{"qh-launcher"};
  fs::path m_root = m_scratch.path();
  std::vector<pid_t> m_running;
};

TEST_F(Launcher, RunsFromStartToExitWithoutATerminal) {
  const pid_t pid = start("exit");  // the windowless stand-in quits at once
  ASSERT_EQ(wait_exit(pid), 0);

  const auto lines = messages();
  ASSERT_GE(lines.size(), 5u) << log_text();
  EXPECT_EQ(lines[0].rfind("[Logger] Log file location: " + logs_dir().string() + "/", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "[App] App ready, starting initialization...");
  EXPECT_EQ(lines[2], "[App] App version: 2.0.0");
  EXPECT_EQ(lines[3], "[App] Shutdown requested: AppQuit");
  EXPECT_EQ(lines.back(), "[App] Exited");
  EXPECT_FALSE(fs::exists(logs_dir() / ".qh-log-probe"));
}

TEST_F(Launcher, ASecondLauncherAsksTheFirstToShowItselfAndEnds) {
  const pid_t first = start("wait");
  ASSERT_TRUE(wait_for_log("[UI] No window yet")) << log_text();

  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(wait_exit(start("wait")), 0);
    ASSERT_TRUE(wait_for_log(std::string("[UI] Show requested")));
  }

  // A client that connects and says nothing delays the next "show" by the
  // read time-out at most.
  const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket_path().native().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socket_path().c_str());
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ASSERT_EQ(wait_exit(start("wait")), 0);
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (count(log_text(), "[UI] Show requested") < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ::close(silent);

  ::kill(first, SIGTERM);
  ASSERT_EQ(wait_exit(first), 0);
  const std::string text = log_text();
  EXPECT_EQ(count(text, "[UI] Show requested"), 3) << text;
  EXPECT_EQ(count(text, "[App] App ready, starting initialization..."), 1) << "the second launchers log nothing";
  EXPECT_EQ(messages().back(), "[App] Exited");
}

TEST_F(Launcher, ClosedStandardDescriptorsSendNoLogLinesIntoOtherFiles) {
  ASSERT_EQ(wait_exit(start("exit", {}, true)), 0);
  EXPECT_EQ(messages().back(), "[App] Exited");
  // The copy meant for standard output must not land in the log, the lock or anywhere else.
  int copies = 0;
  for (const auto& e : fs::recursive_directory_iterator(m_root)) {
    if (!e.is_regular_file()) continue;
    std::stringstream text;
    text << std::ifstream(e.path()).rdbuf();
    copies += count(text.str(), "[App] App ready, starting initialization...");
  }
  EXPECT_EQ(copies, 1);
}

TEST_F(Launcher, AnErrorBeforeTheLogExistsReachesStandardErrorAlone) {
  // A runtime folder that is a file: the single-instance step fails before
  // the log is set up; the launcher goes on without the guard.
  std::ofstream(m_root / "not-a-folder") << "";
  const fs::path err = m_root / "stderr.txt";
  ASSERT_EQ(wait_exit(start("exit", {}, false, err, {{"XDG_RUNTIME_DIR", (m_root / "not-a-folder").string()}})), 0);
  std::stringstream text;
  text << std::ifstream(err).rdbuf();
  EXPECT_TRUE(text.str().starts_with("[")) << text.str();
  EXPECT_NE(text.str().find("] [ERROR] [App] Single-instance lock failed: "), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("[INFO]"), std::string::npos) << text.str();
  EXPECT_EQ(messages().back(), "[App] Exited");
}

TEST_F(Launcher, WaitsForNoProcessWhenTheIdIsUnused) {
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_exit(start("exit", {"--wait-pid", "4294967295"})), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_EQ(messages().back(), "[App] Exited");
}

// Where no desktop answers, the real interface cannot show a window: the
// launcher says why, in its log and on standard error, and ends as after any
// failed start, instead of running unseen.
TEST_F(Launcher, WithoutADisplayItSaysSoAndEnds) {
  const std::string display = qh_testkit::unserved_display();
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::string why;
  } cases[] = {
      {"no display named", {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"DISPLAY names no server", {{"DISPLAY", display}},
       "the X server that DISPLAY names (" + display + ") cannot be reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(logs_dir());
    const fs::path err = m_root / "stderr.txt";
    const pid_t pid = start("", {}, false, err, c.env);
    ASSERT_EQ(wait_exit(pid, 60s), 0) << "the launcher did not end\n" << log_text();

    const std::string failure = "[UI] Failed to start the interface: no display to show a window on: " + c.why;
    const auto lines = messages();
    EXPECT_EQ(std::ranges::count_if(lines, [&](const std::string& l) { return l.starts_with(failure); }), 1)
        << log_text();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[App] Exited");
    std::stringstream text;
    text << std::ifstream(err).rdbuf();
    EXPECT_NE(text.str().find("] [ERROR] " + failure), std::string::npos) << text.str();
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
