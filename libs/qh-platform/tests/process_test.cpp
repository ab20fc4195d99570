/*
 * Checks detached and piped process starts by what the child itself sees. For detached starts the
 * test binary runs itself again with "--probe" and writes its arguments, environment, descriptors
 * and session to a file; the test awaits that file because such a child cannot be waited for.
 * Piped children are read through their pipes and reaped through their handle. Several tests
 * assert that no child process is left, so each test must clean up its own.
 */
#include <qh_platform/process.hpp>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "child_probe.hpp"
#include <qh_testkit/scratch_dir.hpp>

namespace {

namespace fs = std::filesystem;
using namespace qh_platform::process;

// A read interrupted by a signal is tried again; the end of the pipe or any other error returns
// what has arrived so far.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(SpawnDetached, PassesEachArgumentUnchangedAndExactlyTheGivenEnvironment) {
  qh_testkit::ScratchDir dir("qh-process");
  const auto out = dir.path() / "record";
  // The first two entries direct the probe. The rest would be changed if the arguments were joined
  // into one line or passed through a shell: blanks, substitutions, an empty string, a leading
  // dash, a line break and quotes.
  const std::vector<std::string> args = {"--probe", out.string(), "two words", "$(touch x); `id`",
                                         "", "-rf", "line\nbreak", "it's \"quoted\""};
  const EnvList env = {{"ZED", "1"}, {"ALPHA", "two words"}, {"EMPTY", ""}};
  auto pid = spawn_detached_with_args(probe::self_exe(), args, env);
  ASSERT_TRUE(pid) << pid.error().to_string();
  EXPECT_GT(*pid, 0u);

  const auto rec = probe::await(out);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->args, std::vector<std::string>(args.begin() + 2, args.end()));
  // The order is that of the list, not sorted, and a variable with an empty value is still passed.
  EXPECT_EQ(rec->env, (std::vector<std::string>{"ZED=1", "ALPHA=two words", "EMPTY="}));
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST(SpawnDetached, EmptyEnvironmentListGivesAnEmptyEnvironment) {
  qh_testkit::ScratchDir dir("qh-process");
  const auto out = dir.path() / "record";
  const std::vector<std::string> args = {"--probe", out.string()};
  // An empty list is not the same as no list: it gives the child no variables, while leaving it
  // out, as in the next test, hands on the caller's.
  ASSERT_TRUE(spawn_detached_with_args(probe::self_exe(), args, EnvList{}));
  const auto rec = probe::await(out);
  ASSERT_TRUE(rec);
  EXPECT_TRUE(rec->env.empty());
}

TEST(SpawnDetached, WithoutAListTheChildInheritsTheEnvironment) {
  qh_testkit::ScratchDir dir("qh-process");
  const auto out = dir.path() / "record";
  ::setenv("QH_PROCESS_TEST_MARK", "inherited value", 1);
  const std::vector<std::string> args = {"--probe", out.string()};
  ASSERT_TRUE(spawn_detached_with_args(probe::self_exe(), args));
  ::unsetenv("QH_PROCESS_TEST_MARK");
  // The mark is already unset in this process, so the child must have received its copy at the
  // start.
  const auto rec = probe::await(out);
  ASSERT_TRUE(rec);
  EXPECT_NE(std::find(rec->env.begin(), rec->env.end(), "QH_PROCESS_TEST_MARK=inherited value"),
            rec->env.end());
}

TEST(SpawnDetached, ChildHasItsOwnSessionNullStdioNoLauncherDescriptorsAndIsNoZombie) {
  qh_testkit::ScratchDir dir("qh-process");
  const auto out = dir.path() / "record";
  // A descriptor of ours that is not close-on-exec must still not reach the child.
  const int leaky = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaky, 0);
  const std::vector<std::string> args = {"--probe", out.string()};
  auto pid = spawn_detached_with_args(probe::self_exe(), args);
  ::close(leaky);
  ASSERT_TRUE(pid);

  // The intermediate process has been reaped and the child is not ours.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD confirms that there are no children, rather than some other failure of the call.
  EXPECT_EQ(errno, ECHILD);

  const auto rec = probe::await(out);
  ASSERT_TRUE(rec);
  // The whole map is compared, so one more open descriptor in the child fails the test.
  EXPECT_EQ(probe::inherited_fds(*rec),
            (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
  // In a session of its own the child is not reached by a hangup or Ctrl+C from the launcher's
  // terminal.
  EXPECT_NE(rec->sid, ::getsid(0));
  EXPECT_NE(rec->pgid, ::getpgid(0));
}

TEST(SpawnDetached, StartFailuresAreTheOperatingSystemsErrors) {
  qh_testkit::ScratchDir dir("qh-process");
  const auto plain = dir.path() / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  // The content is a valid script, so only the missing execute permission can stop it.
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);

  // The last program name is built with an explicit length of 8 to keep the NUL inside; as a plain
  // C string it would end at "nul" and be looked up under that name.
  struct Case {
    std::string program;
    int error;
  } cases[] = {
      {(dir.path() / "missing").string(), ENOENT},
      {"qh-no-such-program-anywhere", ENOENT},
      {"", ENOENT},
      {plain.string(), EACCES},
      {dir.path().string(), EACCES},
      {std::string("nul\0byte", 8), EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto pid = spawn_detached(c.program);
    ASSERT_FALSE(pid);
    // The error is the child's own exec failure or the refusal beforehand, brought back to the
    // caller as a number and also shown in the text.
    EXPECT_EQ(pid.error().raw_os_error(), c.error);
    EXPECT_NE(pid.error().to_string().find("(os error " + std::to_string(c.error) + ")"), std::string::npos);
  }
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(SpawnDetached, ProgramNameIsLookedUpInTheGivenEnvironmentsPath) {
  qh_testkit::ScratchDir dir("qh-process");
  const auto out = dir.path() / "record";
  // The link gives the test binary a name that exists in this folder alone.
  fs::create_symlink(probe::self_exe(), dir.path() / "qh-probe-by-name");
  const std::vector<std::string> args = {"--probe", out.string()};
  // The program is found although the caller's PATH lacks the folder, because the PATH of the
  // given list is searched.
  ASSERT_TRUE(spawn_detached_with_args("qh-probe-by-name", args, EnvList{{"PATH", dir.path().string()}}));
  ASSERT_TRUE(probe::await(out));
  EXPECT_FALSE(spawn_detached("qh-probe-by-name"));  // not in the launcher's own PATH
}

TEST(CurrentEnvironment, LeavesOutVariablesThatAreNotUtf8AndKeepsTheOrder) {
  ::setenv("QH_BAD_VALUE", "caf\xE9", 1);
  ::setenv("QH_GOOD_VALUE", "caf\xC3\xA9", 1);
  // The byte E9 on its own is an incomplete UTF-8 sequence, so that variable is dropped; C3 A9 is
  // a complete one and stays.
  const EnvList env = current_environment();
  ::unsetenv("QH_BAD_VALUE");

  // Rebuilds the expected list straight from environ. Entries are split at the first equals sign,
  // so "A=b=c" gives the name A and the value "b=c".
  EnvList expected;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (entry.rfind("QH_BAD_VALUE=", 0) == 0 || eq == std::string::npos) continue;
    expected.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  EXPECT_EQ(env, expected);
  EXPECT_NE(std::find(env.begin(), env.end(), EnvPair{"QH_GOOD_VALUE", "caf\xC3\xA9"}), env.end());
  ::unsetenv("QH_GOOD_VALUE");
}

TEST(SpawnPiped, ReadsOutputAndErrorAndReportsTheExitStatus) {
  qh_testkit::ScratchDir dir("qh-process");
  // The shell prints its working directory to one stream and a fixed word to the other, so a
  // mix-up of the pipes would show.
  Command cmd{.program = "/bin/sh",
              .args = {"-c", "printf 'out:%s' \"$PWD\"; printf err >&2; exit 3"},
              .env = EnvList{{"PATH", "/usr/bin:/bin"}},
              .cwd = dir.path()};
  auto child = spawn_piped(cmd);
  ASSERT_TRUE(child) << child.error().to_string();
  EXPECT_GE(child->pidfd(), 0);
  EXPECT_EQ(read_all(child->stdout_fd()), "out:" + dir.path().string());
  EXPECT_EQ(read_all(child->stderr_fd()), "err");
  auto st = child->wait();
  ASSERT_TRUE(st);
  // A normal exit carries a code and no signal; the test below covers the opposite case.
  EXPECT_EQ(*st, (ExitStatus{.code = 3, .signal = std::nullopt}));
  auto again = child->wait();  // a second wait gives the same status
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *st);
}

TEST(SpawnPiped, KillEndsTheChildWithSigkill) {
  auto child = spawn_piped(Command{.program = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(child);
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  // An empty inner value means still running, which shows that the later end comes from the kill.
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child->kill());
  auto st = child->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
  EXPECT_FALSE(st->success());
  EXPECT_TRUE(child->kill());  // reaped already: nothing to do
}

TEST(SpawnPiped, MissingWorkingDirectoryFailsTheStart) {
  auto child = spawn_piped(Command{.program = "/bin/true", .cwd = "/nonexistent/qh-dir"});
  ASSERT_FALSE(child);
  // The program path is valid, so ENOENT here refers to the directory: a child must not start in
  // some other place instead.
  EXPECT_EQ(child.error().raw_os_error(), ENOENT);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // the failed child was reaped
}

}  // namespace

int main(int argc, char** argv) {
  // The probe role is settled before GoogleTest starts, so a spawned copy records itself instead
  // of running the tests again.
  if (argc >= 3 && std::string_view(argv[1]) == "--probe") return probe::record(argv[2], argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
