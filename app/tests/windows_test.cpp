// The launcher's real windows on a private desktop (Xvfb with a window
// manager, testkit/xvfb's Desktop) against the demo service: the splash
// pop-up, the main window once the core is ready, a second instance bringing
// a minimised window back, and the way out through the main window's close
// request.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <qh_testkit/demo_service.hpp>
#include <qh_testkit/desktop.hpp>
#include <qh_testkit/scratch_dir.hpp>
#include "qh_testkit/skip.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qh_testkit::ShownWindow;
using qh_testkit::wait_until;

constexpr const char* kAppId = "com.quendarholm.launcher";
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

class LauncherWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto desktop = qh_testkit::Desktop::start(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24");
    if (!desktop) QH_SKIP_FOR_ENVIRONMENT() << desktop.error();
    m_desktop.emplace(std::move(*desktop));
    for (const char* d : {"home", "config", "data", "tmp", "run"}) fs::create_directories(m_root / d);
    fs::permissions(m_root / "run", fs::perms::owner_all);
    auto service = qh_testkit::DemoService::start({.dir = m_root / "service", .hold = {{"/meta/launcher-version", 1500ms}}});
    ASSERT_TRUE(service) << service.error();
    m_service = std::move(*service);
  }

  // Starts a launcher; `name` names its output file, `more` adds NAME=value
  // entries to its environment.
  std::optional<qh_testkit::Child> start_launcher(const std::string& name = "launcher",
                                                  const std::vector<std::string>& more = {}) {
    std::vector<std::string> env = m_desktop->environment();
    std::erase_if(env, [](const std::string& e) { return e.starts_with("HOME=") || e.starts_with("PATH="); });
    for (std::string v : {std::string("SDL_AUDIODRIVER=dummy"), "QH_DEMO_CONFIG=" + m_service->config_path().string(),
                          "HOME=" + (m_root / "home").string(), "XDG_CONFIG_HOME=" + (m_root / "config").string(),
                          "XDG_DATA_HOME=" + (m_root / "data").string(), "XDG_RUNTIME_DIR=" + (m_root / "run").string(),
                          "TMPDIR=" + (m_root / "tmp").string(), std::string("PATH=/usr/bin:/bin")}) {
      env.push_back(std::move(v));
    }
    env.insert(env.end(), more.begin(), more.end());
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    // The GL driver that SDL loads is unloaded again before the process exits, so
    // the few bytes it keeps can't be told from ours by module name: the windowed
    // launcher runs without the leak check (the process tests keep it).
    for (auto& e : env)
      if (e.starts_with("ASAN_OPTIONS=")) e += ":detect_leaks=0";
    auto child = qh_testkit::Child::start({QH_LAUNCHER_EXE}, env, m_root / (name + ".out"));
    if (!child) {
      ADD_FAILURE() << child.error();
      return std::nullopt;
    }
    return std::move(*child);
  }

  std::optional<ShownWindow> window_sized(int w, int h, std::chrono::milliseconds limit) const {
    return m_desktop->wait_for_window(
        kAppId, [&](const ShownWindow& s) { return s.viewable && s.width == w && s.height == h; }, limit);
  }

  fs::path data_dir() const { return m_root / "config" / "Quendarholm Launcher"; }
  // What a launcher wrote to its standard output and error (sanitizer reports).
  std::string launcher_output(const std::string& name = "launcher") const {
    std::ostringstream text;
    text << std::ifstream(m_root / (name + ".out")).rdbuf();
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
  std::optional<qh_testkit::Desktop> m_desktop;
  std::unique_ptr<qh_testkit::DemoService> m_service;
};

TEST_F(LauncherWindows, SplashThenTheMainWindowAndACloseRequestEndsIt) {
  auto launcher = start_launcher();
  ASSERT_TRUE(launcher);
  const auto splash = window_sized(400, 500, 30s);
  ASSERT_TRUE(splash) << log_text();
  EXPECT_TRUE(splash->has_state("_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(splash->has_state("_NET_WM_STATE_SKIP_TASKBAR"));

  const auto main = window_sized(1000, 700, 60s);
  ASSERT_TRUE(main) << log_text();
  // Its first frame (a mapped window shows one colour until then).
  EXPECT_TRUE(wait_until(
      [&] {
        const auto shot = m_desktop->capture(main->id);
        return shot && !shot->one_colour();
      },
      60s));
  const auto main_seen = Clock::now();
  EXPECT_EQ(main->x, (kScreenWidth - 1000) / 2);
  EXPECT_EQ(main->y, (kScreenHeight - 700) / 2);
  EXPECT_FALSE(main->has_state("_NET_WM_STATE_SKIP_TASKBAR"));
  // The splash closes at the main window's first frame, at the latest 500 ms
  // after it opened (the headless tests time that on a virtual clock); here
  // the limit leaves room for a slow machine drawing its first frames.
  EXPECT_TRUE(wait_until([&] { return !m_desktop->window(splash->id).has_value(); }, 3s))
      << "the splash still shows " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - main_seen).count()
      << " ms after the main window's first frame";
  EXPECT_TRUE(wait_until([&] { return fs::exists(data_dir() / "launcher-state.json"); }, 10s));

  ASSERT_TRUE(m_desktop->close_request(main->id));
  const auto asked = Clock::now();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Under a sanitizer the exit itself (the leak check scans the whole heap)
  // takes seconds more on a busy machine; the optimised build holds the
  // launcher to its bound.
  constexpr std::chrono::milliseconds kCloseToExit = 30s;
#else
  constexpr std::chrono::milliseconds kCloseToExit = 3s + 500ms;
#endif
  EXPECT_EQ(launcher->wait_exit(std::max<std::chrono::milliseconds>(10s, kCloseToExit)), std::optional<int>(0))
      << launcher_output();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  RecordProperty("close_to_exit_ms", std::to_string(took.count()));
  EXPECT_LT(took, kCloseToExit);
  EXPECT_NE(log_text().find("[App] Shutdown requested: WindowClosed"), std::string::npos) << log_text();
  const std::string log = log_text();
  EXPECT_TRUE(log.ends_with("[INFO] [App] Exited\n")) << log;
  EXPECT_EQ(log.find("[App] Exited"), log.rfind("[App] Exited")) << "written more than once:\n" << log;
}

// A player minimises the launcher and starts it again from the menu: the
// second instance hands over and ends, and the window comes back.
TEST_F(LauncherWindows, ASecondInstanceRestoresAMinimisedWindow) {
  auto launcher = start_launcher();
  ASSERT_TRUE(launcher);
  const auto main = window_sized(1000, 700, 60s);
  ASSERT_TRUE(main) << log_text();
  ASSERT_TRUE(m_desktop->minimize(main->id));
  ASSERT_TRUE(wait_until(
      [&] {
        const auto now = m_desktop->window(main->id);
        return now && now->iconic && !now->viewable;
      },
      10s));

  auto second = start_launcher("second");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait_exit(30s), std::optional<int>(0)) << launcher_output("second");
  EXPECT_TRUE(wait_until(
      [&] {
        const auto now = m_desktop->window(main->id);
        return now && now->viewable && !now->iconic;
      },
      10s))
      << log_text();

  // How soon it ends is the test above's; here only that it ends well (under a
  // sanitizer on a busy machine the exit's leak check alone can take seconds).
  ASSERT_TRUE(m_desktop->close_request(main->id));
  EXPECT_EQ(launcher->wait_exit(60s), std::optional<int>(0)) << launcher_output();
}

// A self-update that fails at start shows its error box (zenity, attached to
// the splash) while the splash stands, and the start waits until the player
// closes it: the box must show over the splash, which is always on top, and
// stay there with the keyboard when the player clicks the splash.
TEST_F(LauncherWindows, TheStartUpErrorBoxShowsOverTheSplash) {
  m_service.reset();
  auto service = qh_testkit::DemoService::start({.dir = m_root / "updating-service", .announce_update = true});
  ASSERT_TRUE(service) << service.error();
  m_service = std::move(*service);
  // Started as an AppImage in a folder of its own, so that it tries to update itself.
  fs::create_directories(m_root / "app");
  const fs::path appimage = m_root / "app" / "Quendarholm-Launcher.AppImage";
  auto launcher = start_launcher("launcher", {"APPIMAGE=" + appimage.string()});
  ASSERT_TRUE(launcher);
  const auto splash = window_sized(400, 500, 30s);
  ASSERT_TRUE(splash) << log_text();
  const auto box = m_desktop->wait_for_window("zenity", [](const ShownWindow& w) { return w.viewable; }, 60s);
  ASSERT_TRUE(box) << log_text();
  EXPECT_NE(log_text().find("[App] Error in checkAndUpdateLauncher: "), std::string::npos) << log_text();

  // Where the two meet (the window manager centres both), the screen shows
  // the box: its light background, not the dark splash.
  const int left = std::max(box->x, splash->x);
  const int top = std::max(box->y, splash->y);
  const int right = std::min(box->x + box->width, splash->x + splash->width);
  const int bottom = std::min(box->y + box->height, splash->y + splash->height);
  ASSERT_TRUE(left < right && top < bottom) << "the box does not cover any of the splash";
  const auto light_share = [&](const qh_testkit::Picture& shot) {
    std::size_t light = 0;
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        const std::uint8_t* p = shot.at(x - box->x, y - box->y);
        if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++light;
      }
    }
    return static_cast<double>(light) / (static_cast<double>(right - left) * (bottom - top));
  };
  double shown = 0;
  const auto box_shown = [&] {
    const auto shot = m_desktop->capture(box->id);
    shown = shot ? light_share(*shot) : 0;
    return shown > 0.5;
  };
  ASSERT_TRUE(wait_until(box_shown, 30s))
      << "only " << shown * 100 << " % of the box's pixels over the splash are light: the splash covers it";
  // The start waits for the box: no main window yet.
  EXPECT_FALSE(window_sized(1000, 700, 0ms));

  // A click on the splash, clear of the box and its title bar, leaves the box
  // over it (watched for a second).
  const int click_x = splash->x + splash->width / 2;
  const int click_y = splash->y + 10;
  ASSERT_LT(click_y, box->y - 50) << "the box covers the splash's top edge";
  ASSERT_TRUE(m_desktop->move_pointer(click_x, click_y));
  ASSERT_TRUE(m_desktop->click());
  EXPECT_FALSE(wait_until([&] { return !box_shown(); }, 1s))
      << "after a click on the splash only " << shown * 100
      << " % of the box's pixels over the splash are light: the splash covers it";

  // The keyboard stayed with the box: Enter (to the focused window) closes
  // it, and the start goes on to the main window.
  ASSERT_TRUE(m_desktop->key("Return"));
  ASSERT_TRUE(wait_until([&] { return !m_desktop->window(box->id).has_value(); }, 10s))
      << "Enter did not close the box: the keyboard is elsewhere";
  const auto main = window_sized(1000, 700, 60s);
  ASSERT_TRUE(main) << log_text();
  ASSERT_TRUE(m_desktop->close_request(main->id));
  EXPECT_EQ(launcher->wait_exit(60s), std::optional<int>(0)) << launcher_output();
}

}  // namespace

}  // namespace QH_TEST_FILE
