// The launcher's real windows on a private Xvfb server, against the demo
// service: the splash pop-up, the main window once the core is ready, and the
// way out through the main window's close request.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <qh_testkit/demo_service.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include "qh_testkit/xvfb.hpp"
#include "x11_probe.hpp"

// Last: Xlib defines names (None, Status) that other headers use.
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kAppId = "com.quendarholm.launcher";

struct Position {
  int x = 0;
  int y = 0;
};

// Where the window's client area sits on the screen.
std::optional<Position> position_of(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  ::Window child = 0;
  const bool ok = XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child) != 0;
  XCloseDisplay(d);
  if (!ok) return std::nullopt;
  return Position{x, y};
}

std::optional<smoke::XWindowInfo> window_sized(int w, int h) {
  for (const auto& info : smoke::windows_with_class(kAppId)) {
    if (info.width == w && info.height == h) return info;
  }
  return std::nullopt;
}

template <class F>
bool wait_until(F&& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

class LauncherWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = qh_testkit::Xvfb::start("1920x1080x24");
    if (!server) GTEST_SKIP() << server.error();
    m_xvfb.emplace(std::move(*server));
    m_xvfb->use_for_this_process();
    for (const char* d : {"home", "config", "data", "tmp", "run"}) fs::create_directories(m_root / d);
    fs::permissions(m_root / "run", fs::perms::owner_all);
    auto service = qh_testkit::DemoService::start({.dir = m_root / "service", .hold = {{"/meta/launcher-version", 1500ms}}});
    ASSERT_TRUE(service) << service.error();
    m_service = std::move(*service);
  }
  void TearDown() override {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  void start_launcher() {
    std::vector<std::string> env = {
        m_xvfb->display_variable(),
        "LIBGL_ALWAYS_SOFTWARE=1",
        "SDL_VIDEODRIVER=x11",
        "SDL_AUDIODRIVER=dummy",
        "QH_DEMO_CONFIG=" + m_service->config_path().string(),
        "HOME=" + (m_root / "home").string(),
        "XDG_CONFIG_HOME=" + (m_root / "config").string(),
        "XDG_DATA_HOME=" + (m_root / "data").string(),
        "XDG_RUNTIME_DIR=" + (m_root / "run").string(),
        "TMPDIR=" + (m_root / "tmp").string(),
        "PATH=/usr/bin:/bin",
    };
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    // The GL driver that SDL loads is unloaded again before the process exits, so
    // the few bytes it keeps can't be told from ours by module name: the windowed
    // launcher runs without the leak check (the process tests keep it).
    for (auto& e : env)
      if (e.starts_with("ASAN_OPTIONS=")) e += ":detect_leaks=0";
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = QH_LAUNCHER_EXE;
    char* argv[] = {exe.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (m_root / "launcher.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ASSERT_EQ(posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    std::optional<int> code;
    wait_until(
        [&] {
          int status = 0;
          if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
          m_pid = -1;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        limit);
    return code;
  }

  fs::path data_dir() const { return m_root / "config" / "Quendarholm Launcher"; }
  // What the launcher wrote to its standard output and error (sanitizer reports).
  std::string launcher_output() const {
    std::ostringstream text;
    text << std::ifstream(m_root / "launcher.out").rdbuf();
    return text.str();
  }

  std::string log_text() const {
    std::stringstream text;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data_dir() / "logs", ec)) text << std::ifstream(e.path()).rdbuf();
    return text.str();
  }

  qh_testkit::ScratchDir m_scratch{"qh-launcher-windows"};
  fs::path m_root = m_scratch.path();
  std::optional<qh_testkit::Xvfb> m_xvfb;
  std::unique_ptr<qh_testkit::DemoService> m_service;
  pid_t m_pid = -1;
};

TEST_F(LauncherWindows, SplashThenTheMainWindowAndACloseRequestEndsIt) {
  start_launcher();
  std::optional<smoke::XWindowInfo> splash;
  ASSERT_TRUE(wait_until([&] { return (splash = window_sized(400, 500)).has_value(); }, 30s)) << log_text();
  EXPECT_TRUE(has(splash->net_wm_state, "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(has(splash->net_wm_state, "_NET_WM_STATE_SKIP_TASKBAR"));

  std::optional<smoke::XWindowInfo> main;
  ASSERT_TRUE(wait_until([&] { return (main = window_sized(1000, 700)).has_value(); }, 60s)) << log_text();
  const auto main_seen = Clock::now();
  const auto at = position_of(main->id);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->x, (1920 - 1000) / 2);
  EXPECT_EQ(at->y, (1080 - 700) / 2);
  EXPECT_TRUE(wait_until([] { return !window_sized(400, 500).has_value(); }, 3s));
  EXPECT_LT(Clock::now() - main_seen, 1500ms) << "the splash closes at the main window's first frame";
  EXPECT_TRUE(wait_until([&] { return fs::exists(data_dir() / "launcher-state.json"); }, 10s));

  ASSERT_TRUE(smoke::send_close_request(main->id));
  const auto asked = Clock::now();
  EXPECT_EQ(wait_exit(10s), std::optional<int>(0)) << launcher_output();
  EXPECT_LT(Clock::now() - asked, 3s + 500ms);
  EXPECT_NE(log_text().find("[App] Shutdown requested: WindowClosed"), std::string::npos) << log_text();
}

}  // namespace
