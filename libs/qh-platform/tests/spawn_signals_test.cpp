// The watched spawn lends the launcher's memory to the child until the exec.
// Whatever the spawning thread blocks and whatever handlers the launcher has,
// the program starts with default handlers and nothing blocked, and the
// spawning thread gets its own mask back.
#include <qh_platform/process.hpp>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <qh_base/fd.hpp>

namespace QH_TEST_FILE {
namespace {

using namespace qh_platform::process;

// SigBlk, SigIgn and SigCgt of the program, as /proc/self/status shows them.
std::map<std::string, std::string> signal_masks(auto child) {  // a spawn's answer
  std::map<std::string, std::string> out;
  if (!child) {
    ADD_FAILURE() << child.error().to_string();
    return out;
  }
  std::string text;
  EXPECT_EQ(qh_base::read_all(child->stdout_fd(), text), 0);
  std::istringstream lines(text);
  (void)child->wait();
  for (std::string line; std::getline(lines, line);) {
    for (const char* key : {"SigBlk", "SigIgn", "SigCgt"}) {
      if (line.rfind(std::string(key) + ":", 0) == 0) out[key] = line.substr(line.find_first_not_of(" \t", 7));
    }
  }
  return out;
}

void on_usr1(int) {}

TEST(SpawnSignals, ProgramStartsWithDefaultSignalsAndTheCallerKeepsItsMask) {
  struct sigaction handler {};
  handler.sa_handler = on_usr1;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_usr1 {}, old_hup {};
  ASSERT_EQ(::sigaction(SIGUSR1, &handler, &old_usr1), 0);
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &old_hup), 0);
  sigset_t blocked, previous;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR2);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);

  const Command cat{.program = "/bin/cat", .args = {"/proc/self/status"}, .env = EnvList{}};
  const std::map<std::string, std::string> clean = {
      {"SigBlk", "0000000000000000"}, {"SigIgn", "0000000000000000"}, {"SigCgt", "0000000000000000"}};
  {
    SCOPED_TRACE("from the calling thread");
    EXPECT_EQ(signal_masks(spawn_piped(cat)), clean);
  }
  {
    SCOPED_TRACE("through the launcher job");
    auto job = launcher_job();
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(signal_masks((*job)->spawn(cat)), clean);
  }

  // The caller's mask is its own again: SIGUSR2 still blocked, nothing else added.
  sigset_t now;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
  EXPECT_EQ(::sigismember(&now, SIGUSR2), 1);
  EXPECT_EQ(::sigismember(&now, SIGUSR1), ::sigismember(&previous, SIGUSR1));
  EXPECT_EQ(::sigismember(&now, SIGTERM), ::sigismember(&previous, SIGTERM));
  // And the launcher's handlers are untouched by the child's reset.
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, &on_usr1);
  ASSERT_EQ(::sigaction(SIGHUP, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_IGN);

  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGHUP, &old_hup, nullptr);
}

}  // namespace

}  // namespace QH_TEST_FILE
