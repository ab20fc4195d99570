/*
 * Checks what the panic hook leaves in the log when a process dies by std::terminate, a fatal
 * signal or an abort. Each test hands its crash to the fixture, which forks so that the child dies
 * and the test runner lives on. The parent waits for the child to end, then reads the log files
 * from a scratch folder and searches their text.
 */
#include "panic_hook.hpp"

#include <csignal>
#include <exception>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qh_log/init.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;

class PanicHook : public ::testing::Test {
 protected:

  // Runs `crash` in a child with logging and the hook installed; gives the log text.
  std::string log_after(const std::function<void()>& crash) {
    // The child inherits a copy of any unwritten stdio output and could print it a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      auto guard = qh_log::init(m_root / "logs", m_root);
      quendarholm_launcher::install_panic_hook();
      crash();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal or a non-zero exit code passes; a crash that returns reaches _exit(0) and
    // fails here.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the process must not end normally";
    std::stringstream text;
    for (const auto& e : fs::directory_iterator(m_root / "logs")) text << std::ifstream(e.path()).rdbuf();
    return text.str();
  }

  qh_testkit::ScratchDir m_scratch{"qh-panic"};
  // Initialised from m_scratch, so it must stay declared after it.
  fs::path m_root = m_scratch.path();
};

TEST_F(PanicHook, AnExceptionThatReachesTerminateIsReportedOnce) {
  const std::string text = log_after([] {
    try {
      throw std::runtime_error("boom");
    } catch (...) {
      // Inside the handler "boom" is still the current exception, so its message can be had
      // through std::current_exception.
      std::terminate();
    }
  });
  EXPECT_NE(text.find("] [ERROR] [App] Panic: panicked at <unknown location>:\n| boom\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("SIGABRT"), std::string::npos) << "the abort after a reported terminate adds no line";
}

TEST_F(PanicHook, AFatalSignalLeavesALineBeforeTheProcessDies) {
  const std::string text = log_after([] { ::raise(SIGSEGV); });
  EXPECT_NE(text.find("] [ERROR] [App] Panic: fatal signal SIGSEGV"), std::string::npos) << text;
}

TEST_F(PanicHook, AnAbortIsReported) {
  const std::string text = log_after([] { std::abort(); });
  EXPECT_NE(text.find("] [ERROR] [App] Panic: fatal signal SIGABRT"), std::string::npos) << text;
}

}  // namespace

}  // namespace QH_TEST_FILE
