/*
 * Checks that a capture receives log lines by itself, without the log being set up, and beside a
 * log file that has its own level. Captures nest: each sees the lines of its own levels logged
 * during its lifetime, and enabled() follows whichever captures are attached. The first cases need
 * a process in which init has not run, so the case with a file runs init in a forked child.
 */
#include <qh_log/capture.hpp>

#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <qh_log/init.hpp>
#include <qh_log/log.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_log::CapturedLine;
using qh_log::Level;
using qh_log::LogCapture;

TEST(LogCapture, WithoutTheLogSetUpNothingIsEnabledAndACaptureTurnsItsLevelsOn) {
  // Nothing is installed in this process yet, so even ERROR is off until a capture is attached.
  EXPECT_FALSE(qh_log::enabled(Level::Error));
  {
    LogCapture warnings(Level::Warn);
    EXPECT_FALSE(qh_log::enabled(Level::Info));
    EXPECT_TRUE(qh_log::enabled(Level::Warn));
    EXPECT_TRUE(qh_log::enabled(Level::Error));
    {
      // The default level takes everything from DEBUG up. The inner capture lowers the threshold
      // for the whole process, and its end must bring back WARN, not switch logging off.
      LogCapture all;
      EXPECT_TRUE(qh_log::enabled(Level::Debug));
    }
    EXPECT_FALSE(qh_log::enabled(Level::Debug));
  }
  EXPECT_FALSE(qh_log::enabled(Level::Error));
  qh_log::error("[Test] nobody listens");  // dropped, and harmless
}

TEST(LogCapture, KeepsLevelAndTextOfEachLineInOrder) {
  LogCapture log;
  qh_log::debug("[Test] d");
  qh_log::info("[Test] {} + {}", 1, 2);
  qh_log::warn("[Test] w");
  qh_log::error(std::string("[Test] e\nsecond line"));

  const std::vector<CapturedLine> lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].level, Level::Info);
  EXPECT_EQ(lines[1].message, "[Test] 1 + 2");
  EXPECT_EQ(log.messages(Level::Error), std::vector<std::string>{"[Test] e\nsecond line"});
  // A capture keeps the raw message: the second line has no "| " continuation mark, which
  // format_line would add for the file.
  EXPECT_EQ(log.text(), "[DEBUG] [Test] d\n[INFO] [Test] 1 + 2\n[WARN] [Test] w\n[ERROR] [Test] e\nsecond line\n");
  EXPECT_TRUE(log.contains("[WARN] [Test] w\n"));
  EXPECT_EQ(log.count("[Test]"), 4u);

  log.clear();
  EXPECT_TRUE(log.empty());
}

TEST(LogCapture, EachCaptureGetsTheLinesOfItsLevelsLoggedWhileItIsAttached) {
  LogCapture outer;
  qh_log::info("[Test] before");
  std::vector<CapturedLine> inner_lines;
  {
    LogCapture inner(Level::Warn);
    qh_log::info("[Test] info inside");
    qh_log::warn("[Test] warn inside");
    // Copied out while the capture still exists, because the checks come after its scope has
    // ended.
    inner_lines = inner.lines();
  }
  qh_log::info("[Test] after");

  ASSERT_EQ(inner_lines.size(), 1u);
  EXPECT_EQ(inner_lines[0].message, "[Test] warn inside");
  // The inner capture neither takes lines away from the outer one nor raises its level: the outer
  // one has both lines logged inside the block.
  EXPECT_EQ(outer.text(), "[INFO] [Test] before\n[INFO] [Test] info inside\n[WARN] [Test] warn inside\n[INFO] [Test] after\n");
}

// Lines from many threads, with a capture attached and detached meanwhile:
// nothing lost while attached, nothing delivered to a capture that is gone.
TEST(LogCapture, LinesFromOtherThreadsAreAllKept) {
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  LogCapture log;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) qh_log::info("[Test] thread {} line {}", t, i);
    });
  }
  // Attaches and detaches 50 short-lived captures while the threads log, so that the set of
  // receivers changes under running log calls.
  for (int round = 0; round < 50; ++round) {
    LogCapture brief;
    (void)brief.count("[Test]");
  }
  // The threads must be done before the count, or lines could still be on their way.
  for (auto& thread : threads) thread.join();

  // 4 threads with 500 lines each give exactly 2000, so a lost line and a doubled one both show.
  EXPECT_EQ(log.lines().size(), static_cast<std::size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(log.contains("[Test] thread " + std::to_string(t) + " line " + std::to_string(kLines - 1) + "\n"));
  }
}

// The file keeps its own level while a capture takes DEBUG lines, and goes
// on after the capture is gone. (init is once per process: a child runs it.)
TEST(LogCapture, TheFileKeepsItsOwnLevelBesideACapture) {
  qh_testkit::ScratchDir scratch("qh-log-capture");
  // Empties the stdio buffers, or the child would inherit pending output and could print it a
  // second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("LAUNCHER_DEBUG");
    auto guard = qh_log::init(scratch / "logs", scratch.path());
    // A gtest failure recorded in the child would not reach the parent, so failures are counted
    // and handed over as the exit status.
    int failures = 0;
    {
      LogCapture log;
      qh_log::debug("[Test] debug while captured");
      qh_log::info("[Test] info while captured");
      if (log.lines().size() != 2) ++failures;
    }
    // With the capture gone, the level falls back to that of the file: INFO on, DEBUG off.
    if (qh_log::enabled(Level::Debug) || !qh_log::enabled(Level::Info)) ++failures;
    qh_log::info("[Test] info after");
    // _exit runs no destructors, so the guard has to be released by hand for the queued lines to
    // reach the file.
    guard.release();
    ::_exit(failures);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::string text;
  // Joins whatever files there are, so a run that passes midnight UTC and leaves two daily files
  // still finds its lines.
  for (const auto& e : std::filesystem::directory_iterator(scratch / "logs")) {
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    text += s.str();
  }
  EXPECT_EQ(text.find("debug while captured"), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO] [Test] info while captured\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO] [Test] info after\n"), std::string::npos) << text;
}

}  // namespace

}  // namespace QH_TEST_FILE
