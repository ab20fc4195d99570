/*
 * Runs the whole log through init and checks what ends up in the files, on standard output and on
 * standard error. Each init happens in a forked child, which reports through its exit status, and
 * the parent then reads what the child left on disk. A child that returns from its body destroys
 * the guard, so queued lines are written out; one that calls _exit inside the body keeps only what
 * was written directly. The last cases test the probe for a writable folder, which needs no child.
 */
#include <qh_log/init.hpp>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <qh_log/error_line.hpp>
#include <qh_log/log.hpp>
#include <qh_log/panic.hpp>
#include <qh_testkit/refused_removal.hpp>
#include <qh_testkit/scratch_dir.hpp>
#include <qh_testkit/skip.hpp>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;

// init sets process-wide state once, so every case runs it in a child process.
int in_child(const std::function<int()>& body) {
  // Pending output would otherwise be copied into the child and could appear twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  // The body's locals, a log guard among them, are destroyed before _exit runs. _exit then keeps
  // the child from returning into the test runner and running the remaining tests a second time.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives 128 plus its number, for example 139 for signal 11, so a
  // crash can't pass for the expected 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Gives each case a fresh root with an existing "tmp" folder. "data" is left out on purpose: init
// has to create it, or a case puts a file in its place to make that fail.
class LogInit : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(m_root / "tmp"); }

  fs::path logs() const { return m_root / "data" / "logs"; }
  fs::path temp() const { return m_root / "tmp"; }

  static std::vector<fs::path> log_files(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception, so the
    // size checks report it.
    for (const auto& e : fs::directory_iterator(dir, ec)) files.push_back(e.path());
    return files;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The content of the only file in `dir`, which must be a daily log file.
  static std::string only_log(const fs::path& dir) {
    const auto files = log_files(dir);
    // ASSERT can't be used in a function that returns a value, so the count is expected here and
    // the early return below protects files[0].
    EXPECT_EQ(files.size(), 1u) << dir;
    if (files.size() != 1) return {};
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(\d{4}-\d{2}-\d{2}\.log)")));
    return read(files[0]);
  }

  qh_testkit::ScratchDir m_scratch{"qh-log-init"};
  // Declared after m_scratch because it is initialized from it.
  fs::path m_root = m_scratch.path();
};

TEST_F(LogInit, CreatesTheFolderAndWritesTheLocationLineThenTheLines) {
  ASSERT_EQ(in_child([&]() -> int {
              ::unsetenv("LAUNCHER_DEBUG");
              auto guard = qh_log::init(logs(), temp());
              qh_log::debug("[Test] hidden");
              qh_log::info("[Test] shown {}", 42);
              // Writes out the queue and ends logging: the line after it must not show up in the
              // file.
              guard.release();
              qh_log::info("[Test] after release");
              return qh_log::recorded_log_dir() == logs() ? 0 : 1;
            }),
            0);
  const auto files = log_files(logs());
  ASSERT_EQ(files.size(), 1u) << "no probe file or other file is left";
  const std::string text = read(files[0]);
  // The path goes into the pattern as literal text, so its special characters are escaped first:
  // ".log" becomes "\.log". The pattern has to match the whole file, which also rules out the
  // hidden DEBUG line and the line logged after the release.
  const std::regex expected(
      R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] \[INFO\] \[Logger\] Log file location: )" +
      std::regex_replace(files[0].string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
      R"(\n\[[^\]]+\] \[INFO\] \[Test\] shown 42\n)");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;

  struct stat st{};
  ASSERT_EQ(::stat(logs().c_str(), &st), 0);
  // Only the owner may enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LogInit, LauncherDebugOneShowsDebugLines) {
  ASSERT_EQ(in_child([&]() -> int {
              ::setenv("LAUNCHER_DEBUG", "1", 1);
              auto guard = qh_log::init(logs(), temp());
              qh_log::debug("[Test] detail");
              // Returning destroys the guard, which puts the line on disk before the parent reads
              // the file.
              return 0;
            }),
            0);
  EXPECT_NE(only_log(logs()).find("] [DEBUG] [Test] detail\n"), std::string::npos);
}

TEST_F(LogInit, AnUnwritableLogsFolderFallsBackToAPrivateTempFolder) {
  // A regular file named "data" makes it impossible to create data/logs, whatever rights the user
  // running the test has.
  std::ofstream(m_root / "data") << "a file where the data folder belongs";
  ASSERT_EQ(in_child([&]() -> int {
              auto guard = qh_log::init(logs(), temp());
              qh_log::info("[Test] here");
              return 0;
            }),
            0);
  const auto made = log_files(temp());
  ASSERT_EQ(made.size(), 1u);
  // rfind with position 0 looks only at the start, so this checks a prefix; the rest of the name
  // is left open.
  EXPECT_EQ(made[0].filename().string().rfind("Quendarholm-Launcher-", 0), 0u);
  struct stat st{};
  // lstat looks at the entry itself, so a symbolic link to a folder would not pass.
  ASSERT_EQ(::lstat(made[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string text = only_log(made[0] / "logs");
  EXPECT_NE(text.find("[Logger] Log file location: " + (made[0] / "logs").string() + "/"), std::string::npos);
  EXPECT_NE(text.find("[Test] here"), std::string::npos);
}

TEST_F(LogInit, WithoutAnyWritableFolderNothingIsRecordedAndNoFileAppears) {
  std::ofstream(m_root / "data") << "";
  // This lies below a regular file too, so the fallback fails like the first choice.
  const fs::path no_temp = m_root / "data" / "tmp";
  ASSERT_EQ(in_child([&]() -> int {
              auto guard = qh_log::init(logs(), no_temp);
              // With no folder recorded this must neither fail nor create a file.
              qh_log::write_error_line("[Test] direct");
              return qh_log::recorded_log_dir().empty() ? 0 : 1;
            }),
            0);
  EXPECT_EQ(log_files(m_root).size(), 2u);  // "data" and "tmp" only
}

TEST_F(LogInit, ErrorLinesBypassTheQueueAndNeedARecordedFolder) {
  ASSERT_EQ(in_child([&]() -> int {
              // No folder is recorded yet, so this line must not turn up in the file later.
              qh_log::write_error_line("[Test] before init");
              auto guard = qh_log::init(logs(), temp());
              qh_log::write_error_line("[App] direct");
              ::_exit(0);  // the queue is never written out
            }),
            0);
  const std::string text = only_log(logs());
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n?\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] \[ERROR\] \[App\] direct\n)")))
      << text;
  EXPECT_EQ(text.find("before init"), std::string::npos);
}

// The thread throws, run_guarded catches it and returns false, and the child leaves without
// writing out the queue. The report is therefore in the file only if it was written directly.
TEST_F(LogInit, APanicAtAThreadEntryIsReportedEvenWhenTheProcessEndsAtOnce) {
  ASSERT_EQ(in_child([&]() -> int {
              auto guard = qh_log::init(logs(), temp());
              bool ok = true;
              // The join makes it safe to read ok afterwards, since the thread has finished
              // writing it.
              std::thread([&] { ok = qh_log::run_guarded([] { throw std::runtime_error("boom"); }); }).join();
              ::_exit(ok ? 1 : 0);
            }),
            0);
  const std::string text = only_log(logs());
  // The report has the place as file, line and column, then a line break; in the log its second
  // line gets the "| " mark.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(\] \[ERROR\] \[App\] Panic: panicked at [^\n]*init_test\.cpp:\d+:\d+:\n\| boom\n)")))
      << text;
}

TEST_F(LogInit, TheSignalSafeLineHasTheSameForm) {
  ASSERT_EQ(in_child([&]() -> int {
              auto guard = qh_log::init(logs(), temp());
              // Nothing is written out after this call, so the line has to reach the file through
              // the call itself.
              qh_log::write_error_line_signal_safe("[App] Panic: fatal signal SIGSEGV");
              ::_exit(0);
            }),
            0);
  const std::string text = only_log(logs());
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z\] \[ERROR\] \[App\] Panic: fatal signal SIGSEGV\n)")))
      << text;
}

// ERROR lines reach standard error too, unless it is standard output itself.
TEST_F(LogInit, ErrorLinesAlsoGoToStandardErrorWhenItIsAnotherFile) {
  // Used as a parent folder below, this file makes both the log folder and the temp folder fail,
  // which leaves standard output only.
  std::ofstream(m_root / "not-a-folder") << "";
  const struct {
    const char* name;
    bool same_file;
    bool folder;  // a writable log folder, else standard output only
  } cases[] = {{"apart, with a log folder", false, true},
               {"apart, without a log folder", false, false},
               {"standard error is standard output", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = m_root / "out.txt";
    const fs::path err = m_root / "err.txt";
    // The cases share these two paths, so the output of the previous case is removed first.
    fs::remove(out);
    fs::remove(err);
    ASSERT_EQ(in_child([&]() -> int {
                const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                // For the same file the descriptor is reused, not opened again: both streams then
                // share one file offset and can't overwrite each other.
                const int err_fd = c.same_file ? out_fd : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                // The redirection happens in the child only, so the test runner keeps its own
                // output. Status 2 sets a failed setup apart from a failed check.
                if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0)
                  return 2;
                auto guard = c.folder ? qh_log::init(logs(), temp())
                                      : qh_log::init(m_root / "not-a-folder" / "logs", m_root / "not-a-folder");
                // An INFO line that has "[ERROR]" in its text must not reach standard error, so
                // the level has to decide, not a search of the line.
                qh_log::info("[Test] fine [ERROR] not an error");
                qh_log::error("[Test] broken");
                qh_log::warn("[Test] careful");
                qh_log::error("[Test] broken again\n[x] [ERROR] forged");
                return 0;
              }),
              0);
    const std::string stdout_text = read(out);
    EXPECT_NE(stdout_text.find("[INFO] [Test] fine"), std::string::npos) << stdout_text;
    if (c.same_file) {
      // Each ERROR line once.
      const auto first = stdout_text.find("[ERROR] [Test] broken\n");
      EXPECT_NE(first, std::string::npos) << stdout_text;
      // Searching again from just behind the first hit must find nothing. The line feed in the
      // pattern keeps "broken again" from counting as a second one.
      EXPECT_EQ(stdout_text.find("[ERROR] [Test] broken\n", first + 1), std::string::npos) << stdout_text;
      continue;
    }
    const std::string stderr_text = read(err);
    // Only the ERROR lines, whole.
    EXPECT_EQ(stderr_text.find("[INFO]"), std::string::npos) << stderr_text;
    EXPECT_EQ(stderr_text.find("[WARN]"), std::string::npos) << stderr_text;
    const std::string first = stderr_text.substr(0, stderr_text.find('\n'));
    // The 12 characters between T and Z are the time with milliseconds, such as 09:05:07.042. As
    // the first line of standard error, this also shows that the INFO line before it was left out.
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(\[\d{4}-\d{2}-\d{2}T[\d:.]{12}Z\] \[ERROR\] \[Test\] broken)")))
        << stderr_text;
    // Looks only at the beginning of the two-line message; how its second line is written is not
    // checked here.
    EXPECT_NE(stderr_text.find("] [ERROR] [Test] broken again"), std::string::npos) << stderr_text;
  }
}

TEST_F(LogInit, ASecondInitChangesNothing) {
  const fs::path other = m_root / "other";
  ASSERT_EQ(in_child([&]() -> int {
              auto first = qh_log::init(logs(), temp());
              // The second guard is destroyed before the first one, and the line must still arrive
              // in the first folder.
              auto second = qh_log::init(other, temp());
              qh_log::info("[Test] one");
              return qh_log::recorded_log_dir() == logs() ? 0 : 1;
            }),
            0);
  // The second folder is not even created.
  EXPECT_FALSE(fs::exists(other));
  EXPECT_NE(only_log(logs()).find("[Test] one"), std::string::npos);
}

TEST(ProbeLogDir, RemovesItsProbeAndRecoversFromAStaleOne) {
  const qh_testkit::ScratchDir scratch("qh-log-probe");
  const fs::path dir = scratch.path();
  // A probe left by an earlier run must neither block the check nor stay behind.
  std::ofstream(dir / ".qh-log-probe") << "stale";
  EXPECT_TRUE(qh_log::probe_log_dir(dir));
  EXPECT_FALSE(fs::exists(dir / ".qh-log-probe"));
  // Missing parent folders are created on the way, here both "a" and "b".
  EXPECT_TRUE(qh_log::probe_log_dir(dir / "a" / "b"));
  std::ofstream(dir / "file") << "";
  // An existing file is not a folder and can't be made into one.
  EXPECT_FALSE(qh_log::probe_log_dir(dir / "file"));
}

// The folder is writable once the probe is written; a probe that can't be
// deleted afterwards is left and changes nothing.
TEST(ProbeLogDir, AProbeThatCannotBeDeletedStillFindsTheFolderWritable) {
  const qh_testkit::ScratchDir scratch("qh-log-probe");
  const auto said =
      qh_testkit::with_removal_refused([&] { return qh_log::probe_log_dir(scratch.path()) ? "writable" : "not writable"; });
  // Without a result the environment could not refuse the removal, so there is nothing to check
  // and the case is skipped.
  if (!said) QH_SKIP_FOR_ENVIRONMENT() << said.error();
  EXPECT_EQ(*said, "writable");
  // Proves that the removal was really refused; otherwise the case would only repeat the normal
  // path.
  EXPECT_TRUE(fs::exists(scratch.path() / ".qh-log-probe"));
}

}  // namespace

}  // namespace QH_TEST_FILE
