#include <qh_platform/process.hpp>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_probe.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qh_platform::process;
using namespace std::chrono_literals;

// Run as "--job-parent": a stand-in launcher that starts one long job child,
// prints its pid and waits to be killed.
int act_as_job_parent() {
  // On an early return nothing has been printed, so the test reads an empty line and stops there.
  auto job = launcher_job();
  if (!job) return 2;
  auto child = (*job)->spawn(Command{.program = "/bin/sleep", .args = {"30"}});
  if (!child) return 3;
  std::printf("%u\n", child->pid());
  // Standard output is a pipe here and therefore fully buffered; without the flush the pid would
  // stay in the buffer and the test would block in read_line.
  std::fflush(stdout);
  for (;;) ::pause();
}

std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Returns once every holder of the pipe's write end has closed it, normally when the child exits.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// A zombie still has its folder in /proc, so this turns false only after the process has been
// reaped.
bool process_exists(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// The local result is gone on return, so the reference relies on the job itself living on; the
// last test checks that two calls give the same one.
LauncherJob& job() {
  auto j = launcher_job();
  EXPECT_TRUE(j) << j.error();
  return **j;
}

TEST(LauncherJob, ChildDiesWhenTheLauncherProcessIsKilled) {
  // Orphans of our children come to us, so the job child can be reaped here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto launcher = spawn_piped(Command{.program = probe::self_exe(), .args = {"--job-parent"}});
  ASSERT_TRUE(launcher) << launcher.error().to_string();
  const std::string line = read_line(launcher->stdout_fd());
  ASSERT_FALSE(line.empty());
  const pid_t game = std::stoi(line);
  // The descriptor is bound to this very process, so a reused pid number cannot mislead the later
  // checks. It becomes readable when the process ends.
  const int game_fd = static_cast<int>(::syscall(SYS_pidfd_open, game, 0));
  ASSERT_GE(game_fd, 0);
  pollfd p{game_fd, POLLIN, 0};
  // Zero means that 100 ms passed without the child ending.
  EXPECT_EQ(::poll(&p, 1, 100), 0) << "the job child must run while its launcher does";

  ASSERT_TRUE(launcher->kill());  // SIGKILL: no clean-up code of the launcher runs
  ASSERT_TRUE(launcher->wait());

  EXPECT_EQ(::poll(&p, 1, 5000), 1) << "the job child outlived its launcher";
  siginfo_t info{};
  // Waiting for a grandchild works only because this process was made the subreaper above. The
  // status then shows that sleep was killed and did not simply run out its 30 seconds.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(game), &info, WEXITED), 0);
  EXPECT_EQ(info.si_code, CLD_KILLED);
  EXPECT_EQ(info.si_status, SIGKILL);
  ::close(game_fd);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(LauncherJob, ChildOutlivesTheThreadThatAskedForIt) {
  std::optional<Child> child;
  std::thread asker([&] {
    auto c = job().spawn(Command{.program = "/bin/sleep", .args = {"30"}});
    if (c) child.emplace(std::move(*c));
  });
  // Linux ties a parent-death signal to the thread that created the child, not to the whole
  // process, so the asking thread has to be truly gone before the child is checked.
  asker.join();
  ASSERT_TRUE(child);
  // Gives a wrongly sent signal time to arrive.
  std::this_thread::sleep_for(100ms);
  auto st = child->try_wait();
  ASSERT_TRUE(st);
  // The outer result says whether the query worked; the inner one stays empty while the child
  // runs.
  EXPECT_FALSE(st->has_value()) << "the child died with the thread that requested it";
  ASSERT_TRUE(child->kill());
  EXPECT_EQ(child->wait()->signal, SIGKILL);
}

TEST(LauncherJob, PipesEnvironmentWorkingDirectoryAndExitStatus) {
  const fs::path cwd = fs::temp_directory_path();
  auto child = job().spawn(Command{.program = "sh",
                                   .args = {"-c", "printf '%s|%s' \"$QH_X\" \"$PWD\"; printf e >&2; exit 4"},
                                   .env = EnvList{{"PATH", "/usr/bin:/bin"}, {"QH_X", "a b"}},
                                   .cwd = cwd});
  ASSERT_TRUE(child) << child.error().to_string();
  // Reading one pipe to its end before the other is fine for output this small; a child that
  // filled the error pipe meanwhile would block both sides.
  EXPECT_EQ(read_all(child->stdout_fd()), "a b|" + cwd.string());
  EXPECT_EQ(read_all(child->stderr_fd()), "e");
  auto st = child->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 4);
}

TEST(LauncherJob, ChildGetsNoDescriptorOfTheLauncher) {
  const fs::path out = fs::temp_directory_path() / ("qh-job-probe-" + std::to_string(::getpid()));
  // A plain fork and exec would hand this copy on, and the probe would then list a fourth
  // descriptor.
  const int leaky = ::dup(0);  // not close-on-exec
  auto child = job().spawn(Command{.program = probe::self_exe(), .args = {"--probe", out.string()}});
  ::close(leaky);
  ASSERT_TRUE(child);
  ASSERT_EQ(child->wait()->code, 0);
  const auto rec = probe::await(out);
  fs::remove(out);
  ASSERT_TRUE(rec);
  const auto fds = probe::inherited_fds(*rec);
  ASSERT_EQ(fds.size(), 3u);
  EXPECT_EQ(fds.at(0), "/dev/null");
  // The name goes on with an inode number that differs per run, so only the prefix is compared.
  EXPECT_EQ(fds.at(1).rfind("pipe:", 0), 0u);
  EXPECT_EQ(fds.at(2).rfind("pipe:", 0), 0u);
}

TEST(LauncherJob, StartFailureIsReportedAndTheFailedChildReaped) {
  auto child = job().spawn(Command{.program = "/nonexistent/qh-game"});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().raw_os_error(), ENOENT);
  // -1 means there is no child at all; a zombie would give its pid and a running child 0.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(LauncherJob, DroppedChildIsReapedOnceItEnds) {
  // Only the pid leaves the block, so the handle is destroyed without anyone having waited on it.
  std::uint32_t pid = 0;
  {
    auto child = job().spawn(Command{.program = "/bin/true"});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  bool gone = false;
  // Up to 500 rounds of 10 ms, about five seconds.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !process_exists(static_cast<pid_t>(pid));
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the dropped child stayed a zombie";
}

TEST(LauncherJob, ConcurrentSpawnsFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        // The unusual status 7 shows that each thread got the result of its own child; 4 threads
        // with 5 children each make the 20 expected below.
        auto child = job().spawn(Command{.program = "/bin/sh", .args = {"-c", "exit 7"}});
        if (child && child->wait()->code == 7) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
  EXPECT_EQ(launcher_job().value(), launcher_job().value());
}

}  // namespace

int main(int argc, char** argv) {
  // Both roles are settled before GoogleTest starts, otherwise a child would run the whole suite
  // again.
  if (argc >= 2 && std::string_view(argv[1]) == "--job-parent") return act_as_job_parent();
  if (argc >= 3 && std::string_view(argv[1]) == "--probe") return probe::record(argv[2], argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
