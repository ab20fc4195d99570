/*
 * Checks parse_wait_pid on argument lists and wait_for_process_exit on real processes. The parser
 * tests compare a table of inputs with the expected id or nullopt. The waiting tests fork
 * children, pass on their pid, and judge the outcome by the time spent on a steady clock. Their
 * bounds are loose so that a busy machine does not fail them.
 */
#include "wait_pid.hpp"

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include "qh_testkit/skip.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using quendarholm_launcher::parse_wait_pid;
using quendarholm_launcher::wait_for_process_exit;
using quendarholm_launcher::WaitOptions;

std::optional<std::uint32_t> parse(std::vector<std::string_view> args) {
  // Fills slot 0, which the parser must skip; `args` is a copy, so the case table stays as it was.
  args.insert(args.begin(), "quendarholm-launcher");
  return parse_wait_pid(args);
}

// The first option decides even when its value is bad: "abc" followed by a valid 6 gives nullopt.
// 4294967295 is the largest 32-bit value; one more must be refused, not wrapped to 0.
TEST(ParseWaitPid, TakesTheValueAfterTheFirstOption) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<std::uint32_t> expected;
  } cases[] = {
      {{"--wait-pid", "123"}, 123u},
      {{"--wait-pid", "+123"}, 123u},
      {{"--wait-pid", "4294967295"}, 4294967295u},
      {{"--wait-pid", "007"}, 7u},
      {{"x", "--wait-pid", "5", "y"}, 5u},
      {{"--wait-pid", "5", "--wait-pid", "6"}, 5u},
      {{"--wait-pid", "abc", "--wait-pid", "6"}, std::nullopt},
      {{"--wait-pid", "4294967296"}, std::nullopt},
      {{"--wait-pid", "99999999999999999999"}, std::nullopt},
      {{"--wait-pid", "-5"}, std::nullopt},
      {{"--wait-pid", "abc"}, std::nullopt},
      {{"--wait-pid", ""}, std::nullopt},
      {{"--wait-pid", "+"}, std::nullopt},
      {{"--wait-pid", "-"}, std::nullopt},
      {{"--wait-pid", "++1"}, std::nullopt},
      {{"--wait-pid", " 1"}, std::nullopt},
      {{"--wait-pid", "1 "}, std::nullopt},
      {{"--wait-pid"}, std::nullopt},
      {{"--wait-pid=5"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto a : c.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(parse(c.args), c.expected);
  }
}

TEST(ParseWaitPid, IgnoresTheProgramName) {
  // Bypasses parse(), so the option itself sits in slot 0 and 7 must not be found.
  const std::vector<std::string_view> args = {"--wait-pid", "7"};
  EXPECT_EQ(parse_wait_pid(args), std::nullopt);
}

// A child process that ends after `life`, reaped at once so that it does not
// linger as a zombie (which kill(pid, 0) still finds).
struct Child {
  pid_t pid;
  std::thread reaper;
  explicit Child(std::chrono::milliseconds life) {
    pid = ::fork();
    // _exit keeps the child from running on into the test runner.
    if (pid == 0) {
      std::this_thread::sleep_for(life);
      ::_exit(0);
    }
    // Captures the pid by value, so the thread does not touch the Child object.
    reaper = std::thread([p = pid] { ::waitpid(p, nullptr, 0); });
  }
  ~Child() {
    ::kill(pid, SIGKILL);
    // Joining before the kill would block for the child's whole life, up to 60 s.
    reaper.join();
  }
};

TEST(WaitForProcessExit, ReturnsAtOnceForAnIdWithoutProcess) {
  const WaitOptions options{10ms, 5000ms};
  // As a signed pid_t the second is -1 and the third negative, which kill() reads, like 0, as
  // groups of processes. The last, 4194321, lies above Linux's highest pid limit.
  for (std::uint32_t pid : {0u, 4294967295u, 2147483648u, 4194304u + 17u}) {
    SCOPED_TRACE(pid);
    const auto start = std::chrono::steady_clock::now();
    wait_for_process_exit(pid, options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
}

TEST(WaitForProcessExit, ReturnsSoonAfterTheProcessEnds) {
  // Timed from before the fork: a parent descheduled past the child's life would
  // otherwise start its clock after the child had already gone.
  const auto start = std::chrono::steady_clock::now();
  Child child(150ms);
  wait_for_process_exit(static_cast<std::uint32_t>(child.pid), WaitOptions{10ms, 10'000ms});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 100ms);
  // Below the 10 s limit, so a return by timeout fails here.
  EXPECT_LT(waited, 5s);
}

TEST(WaitForProcessExit, GivesUpAfterTheLimit) {
  Child child(60s);
  const auto start = std::chrono::steady_clock::now();
  wait_for_process_exit(static_cast<std::uint32_t>(child.pid), WaitOptions{10ms, 200ms});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 5s);
}

TEST(WaitForProcessExit, AProcessOfAnotherUserCountsAsExisting) {
  if (::geteuid() != 0) QH_SKIP_FOR_ENVIRONMENT() << "needs root to start a process of another user";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setuid(65534) != 0) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  std::this_thread::sleep_for(50ms);
  // As root kill() succeeds anyway; drop to a third uid for the check.
  const pid_t checker = ::fork();
  // Expectations failing in a fork would not reach the parent, so the exit code carries the
  // verdict: 0 waited the full 200 ms, 2 setuid failed, 3 returned early.
  if (checker == 0) {
    if (::setuid(65533) != 0) ::_exit(2);
    const auto start = std::chrono::steady_clock::now();
    wait_for_process_exit(static_cast<std::uint32_t>(pid), WaitOptions{10ms, 200ms});
    ::_exit(std::chrono::steady_clock::now() - start >= 200ms ? 0 : 3);
  }
  int status = 0;
  ::waitpid(checker, &status, 0);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "EPERM means the process exists";
}

}  // namespace

}  // namespace QH_TEST_FILE
