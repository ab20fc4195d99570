// Real windows under a private Xvfb server started by the test itself.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qh_testkit/desktop.hpp"
#include "qh_testkit/file_text.hpp"
#include "qh_testkit/scratch_dir.hpp"
#include "qh_testkit/xvfb.hpp"
#include "qh_testkit/skip.hpp"

extern char** environ;

namespace QH_TEST_FILE {

namespace {

using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
            posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);
  for (const auto& e : extra_env) env_store.push_back(e);
  std::vector<char*> env;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], actions, nullptr, args.data(), env.data()) != 0) return -1;
  return pid;
}

// Waits for `pid` up to `limit`; kills it when the time is up. The exit status,
// or -1 when it had to be killed.
int wait_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
}

class XvfbTest : public testing::Test {
 protected:
  void SetUp() override {
    auto server = qh_testkit::Xvfb::start("1920x1080x24");
    if (!server) QH_SKIP_FOR_ENVIRONMENT() << server.error();
    m_xvfb.emplace(std::move(*server));
  }

  std::optional<qh_testkit::Xvfb> m_xvfb;
};

TEST_F(XvfbTest, SmokeProgramOpensHidesShowsAndClosesWindowsAndExitsZero) {
  const pid_t smoke = spawn({QH_GUI_SMOKE_PATH},
                            {m_xvfb->display_variable(), "LIBGL_ALWAYS_SOFTWARE=1", "SDL_VIDEODRIVER=x11"}, nullptr);
  ASSERT_GT(smoke, 0);
  EXPECT_EQ(wait_for(smoke, 60'000ms), 0);
}

TEST_F(XvfbTest, WithoutOpenGl33AWindowFailsWithAClearError) {
  const pid_t smoke = spawn({QH_GUI_SMOKE_PATH, "--without-gl33"},
                            {m_xvfb->display_variable(), "LIBGL_ALWAYS_SOFTWARE=1", "SDL_VIDEODRIVER=x11",
                             "MESA_GL_VERSION_OVERRIDE=2.1"},
                            nullptr);
  ASSERT_GT(smoke, 0);
  EXPECT_EQ(wait_for(smoke, 60'000ms), 0);
}

// Grown, shrunk and grown again from outside (Mesa's software path, where
// frames are drawn and shown in parts): each size shows whole frames and the
// process lives.
TEST_F(XvfbTest, AWindowResizedFromOutsideShowsWholeFramesAtEachSize) {
  const pid_t smoke = spawn({QH_GUI_SMOKE_PATH, "--resize"},
                            {m_xvfb->display_variable(), "LIBGL_ALWAYS_SOFTWARE=1", "SDL_VIDEODRIVER=x11"}, nullptr);
  ASSERT_GT(smoke, 0);
  EXPECT_EQ(wait_for(smoke, 60'000ms), 0);
}

// A window over another goes (as the splash does at the main window's first
// frame): what it covered shows the lower window's last frame again at once,
// before that window reads an event or draws a frame.
TEST_F(XvfbTest, AWindowThatGoesLeavesTheOneBelowShownWhole) {
  const pid_t smoke = spawn({QH_GUI_SMOKE_PATH, "--uncover"},
                            {m_xvfb->display_variable(), "LIBGL_ALWAYS_SOFTWARE=1", "SDL_VIDEODRIVER=x11"}, nullptr);
  ASSERT_GT(smoke, 0);
  EXPECT_EQ(wait_for(smoke, 60'000ms), 0);
}

// Under a window manager that focuses a window on a click (openbox here, as
// most do), the click that focuses a window reaches it too: a button pressed
// while another window had the focus acts at once. The focus and the press
// arrive together, so a loop that dropped a press coming just after a focus
// change would lose every such click.
TEST(FirstClick, AClickThatFocusesTheWindowActsToo) {
  auto desktop = qh_testkit::Desktop::start();
  if (!desktop) QH_SKIP_FOR_ENVIRONMENT() << desktop.error();
  const qh_testkit::ScratchDir scratch("qh-first-click");
  const std::filesystem::path dir = scratch.path();
  // The system libraries SDL loads keep a few bytes that can't be told from
  // ours, so the program runs without the leak check (as windowed programs do).
  std::vector<std::string> env = desktop->environment();
  if (const char* asan = std::getenv("ASAN_OPTIONS")) env.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
  auto smoke = qh_testkit::Child::start({QH_GUI_SMOKE_PATH, "--first-click"}, env, dir / "out.txt");
  ASSERT_TRUE(smoke) << smoke.error();
  auto output = [&] { return qh_testkit::file_text(dir / "out.txt"); };
  const char* app = "org.example.qh-gui-first-click";
  auto target = desktop->wait_for_window(app, [](const auto& w) { return w.viewable && w.width == 400; }, 60s);
  auto other = desktop->wait_for_window(app, [](const auto& w) { return w.viewable && w.width == 300; }, 60s);
  ASSERT_TRUE(target && other) << output();
  ASSERT_TRUE(qh_testkit::wait_until([&] { return output().find("ready") != std::string::npos; }, 60s)) << output();
  ASSERT_TRUE(desktop->activate(other->id));
  ASSERT_TRUE(desktop->move_pointer(target->x + 200, target->y + 150));
  ASSERT_TRUE(desktop->click());
  EXPECT_EQ(smoke->wait_exit(90s), 0) << output();
  EXPECT_NE(output().find("clicked"), std::string::npos) << output();
}

}  // namespace

}  // namespace QH_TEST_FILE
