// Real windows under a private Xvfb server started by the test itself.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

const char* const kXvfb = "/usr/bin/Xvfb";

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
    if (!std::filesystem::exists(kXvfb)) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server writes its display number to fd 3 once it accepts clients.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    m_xvfb = spawn({kXvfb, "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "+extension", "GLX"},
                   {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    ASSERT_GT(m_xvfb, 0);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not report a display";
    m_display = ":" + number;
  }

  void TearDown() override {
    if (m_xvfb > 0) {
      kill(m_xvfb, SIGTERM);
      wait_for(m_xvfb, 5000ms);
    }
  }

  pid_t m_xvfb = -1;
  std::string m_display;
};

TEST_F(XvfbTest, SmokeProgramOpensHidesShowsAndClosesWindowsAndExitsZero) {
  const pid_t smoke = spawn({QH_GUI_SMOKE_PATH},
                            {"DISPLAY=" + m_display, "LIBGL_ALWAYS_SOFTWARE=1", "SDL_VIDEODRIVER=x11"}, nullptr);
  ASSERT_GT(smoke, 0);
  EXPECT_EQ(wait_for(smoke, 60'000ms), 0);
}

}  // namespace
