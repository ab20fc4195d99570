/*
 * Runs an Xvfb server as a child process for as long as its Xvfb object lives. start spawns it and
 * waits on a pipe until the server reports its display number; use_for_this_process then points
 * this process at that display, which has to happen before a client here connects. The destructor
 * stops the server and reaps it.
 */
#include <qh_testkit/xvfb.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace qh_testkit {

std::expected<Xvfb, std::string> Xvfb::start(std::string_view screen) {
  if (!std::filesystem::exists(kProgram)) return std::unexpected("Xvfb is not installed (scripts/setup installs it)");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The server writes its display number to descriptor 3 once it listens.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> argv{kProgram, "-displayfd", "3",   "-screen",    "0",  std::string(screen),
                                "-nolisten", "tcp",     "+extension", "GLX"};
  std::vector<char*> args;
  // The pointers are taken once argv is complete, since growing the vector would move its strings;
  // argv must also outlive the spawn call.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, kProgram, &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) {
    ::close(fds[0]);
    return std::unexpected(std::string("cannot start Xvfb: ") + std::strerror(rc));
  }
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  ::close(fds[0]);
  // The object takes over the pid before the number is checked, so the error return below still
  // ends and reaps the child through the destructor. A reported "7" becomes the display ":7".
  Xvfb server(pid, ":" + number);
  if (number.empty()) return std::unexpected("Xvfb did not report a display");
  return server;
}

// The moved-from object gets pid -1, which its destructor skips, so a server is stopped by one
// owner alone.
Xvfb::Xvfb(Xvfb&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_display(std::move(other.m_display)) {}

Xvfb::~Xvfb() {
  // kill treats 0 and negative pids as process groups or every process, so they must not get past
  // this line.
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // Polls every 10 ms, because waitpid has no timeout. After 5 seconds SIGKILL ends the server and
  // the blocking wait collects it, leaving no zombie.
  while (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Xvfb::use_for_this_process() const {
  ::setenv("DISPLAY", m_display.c_str(), 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
}

}  // namespace qh_testkit
