// The launcher's window at rest draws nothing: the interface as the launcher
// starts it (qh_ui::start on a real SDL window, the real core against the demo
// service), on a private desktop (Xvfb and openbox, Mesa's llvmpipe).
//   - motion reduced: once the main window has settled, no frame in 10 s;
//     then with the add-ons dialog open over it, none again;
//   - motion allowed (the winter background, the glow and the halo move):
//     minimised through the window manager, no frame in 10 s.
// Frames are the window's own count (qh_gui::Window::frame_count). Each case
// runs in its own process (ctest runs every test case alone), about 25 s.
#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <qh_core/core.hpp>
#include <qh_core/demo_config.hpp>
#include <qh_core/version.hpp>
#include <qh_gui/app.hpp>
#include <qh_gui/audio.hpp>
#include <qh_gui/native.hpp>
#include <qh_gui/sdl_platform.hpp>
#include <qh_gui/text.hpp>
#include <qh_paths/app_paths.hpp>
#include <qh_testkit/demo_service.hpp>
#include <qh_testkit/desktop.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include "qh_ui/run.hpp"
#include "qh_ui/state/overlay.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/windows.hpp"
#include "qh_testkit/skip.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What one run saw; -1 where it never got that far.
struct Seen {
  std::string failure;                 // the step not reached, if any
  std::uint64_t frames_before = 0;     // frames of the main window before the quiet time
  double settled_after = -1;           // seconds from the main window's first frame
  long quiet = -1;                     // frames in the 10 s at rest
  long dialog_frames = -1;             // frames the dialog's opening drew
  long dialog_quiet = -1;              // frames in 10 s with the dialog open
  bool minimised = false;              // the window left the screen
  std::atomic<const char*> step{"starting the interface"};  // what the run waits for now
};

// A thread's stack on standard error, from inside the thread (a signal sent to it):
// frames as "program(+offset)", which addr2line -f -C -e <program> turns into
// functions and lines.
void print_own_stack(int) {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  char head[64];
  const int length = std::snprintf(head, sizeof head, "-- thread %ld:\n", static_cast<long>(::syscall(SYS_gettid)));
  if (length > 0) (void)!::write(STDERR_FILENO, head, static_cast<std::size_t>(length));
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

// Every thread of this process prints its stack, one after the other.
void print_every_stack() {
  // The first backtrace loads the unwinder: done here, not inside a handler
  // interrupting a thread that may hold the allocator's lock.
  void* first[1];
  (void)::backtrace(first, 1);
  struct sigaction action {};
  action.sa_handler = print_own_stack;
  ::sigemptyset(&action.sa_mask);
  if (::sigaction(SIGUSR2, &action, nullptr) != 0) return;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return;
  const long self = ::syscall(SYS_gettid);
  while (const dirent* entry = ::readdir(tasks)) {
    const long tid = std::strtol(entry->d_name, nullptr, 10);
    if (tid <= 0 || tid == self) continue;
    if (::syscall(SYS_tgkill, ::getpid(), tid, SIGUSR2) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ::closedir(tasks);
}

// Ends the process with what the run was waiting for when the interface stops
// answering, and every thread's stack: its own limits (at most about 200 s) end
// every step before this, so only a stuck event loop or a quit that never ends
// the interface gets here, where the test's time limit would kill it without a word.
class Watchdog {
 public:
  Watchdog(const Seen& seen, std::chrono::seconds limit)
      : m_thread([this, &seen, limit] {
          std::unique_lock lock(m_mutex);
          if (m_done.wait_for(lock, limit, [this] { return m_finished; })) return;
          std::fprintf(stderr, "the interface stopped answering while %s\n", seen.step.load());
          std::fflush(stderr);
          print_every_stack();
          std::abort();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_mutex);
      m_finished = true;
    }
    m_done.notify_one();
    m_thread.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
  std::thread m_thread;
};

class IdleWindow : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    // Not in the sanitizer build: it would say nothing about frames that the
    // release run does not, and the leak check cannot tell what the GL driver
    // keeps in this process from ours. The real window under the sanitizers
    // is the windows test's (the launcher in a process of its own).
    GTEST_SKIP() << "frame counts are taken in the release build";
#endif
    auto desktop = qh_testkit::Desktop::start("1920x1080x24");
    if (!desktop) QH_SKIP_FOR_ENVIRONMENT() << desktop.error();
    m_desktop.emplace(std::move(*desktop));
    // This process draws on that desktop: SDL and Mesa read these at start.
    std::vector<std::string> env = m_desktop->environment();
    env.emplace_back("SDL_AUDIODRIVER=dummy");
    for (const std::string& e : env) {
      const auto eq = e.find('=');
      const std::string name = e.substr(0, eq);
      if (name == "HOME" || name == "PATH") continue;
      const char* before = std::getenv(name.c_str());
      m_restore.emplace_back(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
      ASSERT_EQ(::setenv(name.c_str(), e.c_str() + eq + 1, 1), 0);
    }
    auto service = qh_testkit::DemoService::start({.dir = m_root / "service"});
    ASSERT_TRUE(service) << service.error();
    m_service = std::move(*service);
  }

  // The variables as they were before the test (other tests in this process).
  void TearDown() override {
    for (const auto& [name, value] : m_restore) {
      if (value) {
        (void)::setenv(name.c_str(), value->c_str(), 1);
      } else {
        (void)::unsetenv(name.c_str());
      }
    }
  }

  // Runs the interface until the scenario quits it; false when it could not start.
  bool run(bool reduced_motion, const std::function<qh_gui::Task<void>(qh_gui::App&)>& scenario) {
    const fs::path p = m_root / "profile";
    const qh_paths::node::AppPaths paths{p / "config", p / "data", p / "data" / "game", p / "config" / "logs",
                                         m_root / "tmp"};
    fs::create_directories(paths.data_dir);
    fs::create_directories(m_root / "tmp");
    qh_core::CoreConfig config{.paths = paths,
                               .api_base_url = qh_core::default_api_base_url(),
                               .user_agent = std::string(qh_core::kUserAgent)};
    auto applied = qh_core::demo::apply_demo_config(config, m_service->config_path());
    EXPECT_TRUE(applied) << applied.error();
    auto core = qh_core::Core::start(std::move(config));
    EXPECT_TRUE(core) << core.error();
    if (!applied || !core) return false;
    const Watchdog watchdog(m_seen, 260s);
    auto text = std::make_shared<qh_gui::TextSystem>();
    m_seen.step = "starting the interface (the SDL platform)";
    auto platform = qh_gui::make_sdl_platform({.glyphs = text});
    EXPECT_TRUE(platform) << platform.error();
    if (platform) {
      qh_gui::App app(std::move(*platform));
      app.run([&](qh_gui::App& cx) {
        m_seen.step = "starting the interface (its views and stores)";
        qh_gui::install_text_system(cx, text);
        qh_ui::start(cx, *core, std::nullopt, std::nullopt,
                     {.reduced_motion = reduced_motion,
                      .audio = std::make_shared<qh_gui::FakeAudio>(),
                      .boxes = std::make_shared<qh_gui::FakeMessageBoxes>()});
        m_seen.step = "starting the interface (its event loop)";
        cx.spawn([&](qh_gui::App& a) { return scenario(a); }).detach();
      });
    }
    m_seen.step = "running the exit sequence";
    qh_core::run_exit_sequence(**core);
    return static_cast<bool>(platform);
  }

  qh_testkit::ScratchDir m_scratch{"qh-idle-window"};
  fs::path m_root = m_scratch.path();
  std::optional<qh_testkit::Desktop> m_desktop;
  std::unique_ptr<qh_testkit::DemoService> m_service;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_restore;
  Seen m_seen;
};

// The main window's frames so far; none while it is not open.
std::optional<std::uint64_t> main_frames(qh_gui::App& cx) {
  const auto& main = qh_ui::windows::windows(cx).main;
  if (!main) return std::nullopt;
  qh_gui::Window* w = cx.find_window(*main);
  if (w == nullptr) return std::nullopt;
  return w->frame_count();
}

// Waits until the main window has drawn a frame, at most `limit`.
qh_gui::Task<bool> main_window_shown(qh_gui::App& cx, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (main_frames(cx).value_or(0) > 0) co_return true;
    co_await cx.timer(50ms);
  }
  co_return false;
}

// Waits until the main window draws no frame for 2 s, at most `limit`; the
// seconds it took, or none.
qh_gui::Task<std::optional<double>> settled(qh_gui::App& cx, std::chrono::seconds limit) {
  const auto start = Clock::now();
  std::uint64_t last = main_frames(cx).value_or(0);
  auto since = Clock::now();
  while (Clock::now() - start < limit) {
    co_await cx.timer(100ms);
    const std::uint64_t now = main_frames(cx).value_or(0);
    if (now != last) {
      last = now;
      since = Clock::now();
    } else if (Clock::now() - since >= 2s) {
      co_return std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  co_return std::nullopt;
}

// The main window's frames in the next 10 s.
qh_gui::Task<long> frames_in_ten_seconds(qh_gui::App& cx) {
  const std::uint64_t before = main_frames(cx).value_or(0);
  co_await cx.timer(10s);
  co_return static_cast<long>(main_frames(cx).value_or(0) - before);
}

void leave(qh_gui::App& cx, Seen& seen, const char* failure) {
  if (failure != nullptr) seen.failure = failure;
  seen.step = "quitting the interface";
  qh_ui::windows::quit(cx, qh_core::ShutdownReason::WindowClosed);
}

TEST_F(IdleWindow, WithMotionReducedTheSettledWindowDrawsNothingAlsoWithADialogOpen) {
  Seen& seen = m_seen;
  const bool ran = run(true, [&seen](qh_gui::App& cx) -> qh_gui::Task<void> {
    seen.step = "waiting for the main window's first frame";
    if (!co_await main_window_shown(cx, 90s)) co_return leave(cx, seen, "the main window never drew");
    seen.step = "waiting for the main window to settle";
    const auto settled_after = co_await settled(cx, 40s);
    if (!settled_after) co_return leave(cx, seen, "the main window never settled");
    seen.settled_after = *settled_after;
    seen.frames_before = main_frames(cx).value_or(0);
    seen.step = "counting frames at rest";
    seen.quiet = co_await frames_in_ten_seconds(cx);

    seen.step = "waiting for the window to settle with the dialog open";
    const std::uint64_t before_dialog = main_frames(cx).value_or(0);
    const auto s = qh_ui::stores::Stores::get(cx);
    s.overlay.update(cx, [](qh_ui::state::overlay::OverlayStore& o, auto& ocx) {
      o.open_overlay(qh_ui::state::overlay::Overlay::Addons, ocx);
    });
    if (!co_await settled(cx, 40s)) co_return leave(cx, seen, "the window never settled with the dialog open");
    seen.dialog_frames = static_cast<long>(main_frames(cx).value_or(0) - before_dialog);
    seen.step = "counting frames with the dialog open";
    seen.dialog_quiet = co_await frames_in_ten_seconds(cx);
    leave(cx, seen, nullptr);
  });
  ASSERT_TRUE(ran);
  EXPECT_EQ(seen.failure, "");
  EXPECT_GT(seen.frames_before, 0u);
  EXPECT_EQ(seen.quiet, 0) << "settled " << seen.settled_after << " s after the first frame";
  EXPECT_GT(seen.dialog_frames, 0) << "opening the dialog drew nothing: frames are not counted";
  EXPECT_EQ(seen.dialog_quiet, 0);
}

TEST_F(IdleWindow, WithMotionAllowedTheMinimisedWindowDrawsNothing) {
  Seen& seen = m_seen;
  const qh_testkit::Desktop& desktop = *m_desktop;
  const bool ran = run(false, [&seen, &desktop](qh_gui::App& cx) -> qh_gui::Task<void> {
    seen.step = "waiting for the main window's first frame";
    if (!co_await main_window_shown(cx, 90s)) co_return leave(cx, seen, "the main window never drew");
    seen.step = "waiting for the main window to be mapped";
    const auto shown = desktop.wait_for_window(
        qh_ui::windows::kAppId, [](const qh_testkit::ShownWindow& w) { return w.viewable && w.width == 1000; }, 10s);
    if (!shown) co_return leave(cx, seen, "the main window is not mapped");
    // The background moves in the active window: a second of it draws frames.
    (void)desktop.activate(shown->id);
    const std::uint64_t before = main_frames(cx).value_or(0);
    co_await cx.timer(1s);
    seen.frames_before = main_frames(cx).value_or(0) - before;
    seen.step = "minimising the window";
    if (auto done = desktop.minimize(shown->id); !done) co_return leave(cx, seen, "xdotool could not minimise");
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until && !seen.minimised) {
      co_await cx.timer(50ms);
      const auto w = desktop.window(shown->id);
      seen.minimised = w && w->iconic;
    }
    if (!seen.minimised) co_return leave(cx, seen, "the window was not minimised");
    // Frames the window had under way when it left the screen end within 2 s.
    seen.step = "waiting for the minimised window to settle";
    const auto settled_after = co_await settled(cx, 10s);
    if (!settled_after) co_return leave(cx, seen, "the minimised window kept drawing");
    seen.settled_after = *settled_after;
    seen.step = "counting the minimised window's frames";
    seen.quiet = co_await frames_in_ten_seconds(cx);
    leave(cx, seen, nullptr);
  });
  ASSERT_TRUE(ran);
  EXPECT_EQ(seen.failure, "");
  EXPECT_GT(seen.frames_before, 0u) << "the animated window drew nothing on screen";
  EXPECT_TRUE(seen.minimised);
  EXPECT_EQ(seen.quiet, 0);
}

}  // namespace

}  // namespace QH_TEST_FILE
