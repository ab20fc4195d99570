#include <qh_platform/uninstall.hpp>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <qh_platform/process.hpp>

#include "child_probe.hpp"
#include "logged_run.hpp"
#include <qh_testkit/scratch_dir.hpp>

namespace {

namespace fs = std::filesystem;
using namespace qh_platform::uninstall;
using namespace std::chrono_literals;

const DeferredDeleteTiming kQuick{.wait_for_launcher = 10'000ms, .settle = 10ms, .retry_interval = 10ms, .attempts = 5};

// Run as "--uninstall-parent TEMP TARGET...": a stand-in launcher that
// schedules the deferred delete of the targets, prints the log path and
// waits to be killed.
int act_as_uninstalling_launcher(int argc, char** argv) {
  // argv[2] is the temp folder and the targets follow it. main checks argc >= 3, so the range is
  // valid and at worst empty.
  std::vector<fs::path> targets(argv + 3, argv + argc);
  auto log = schedule_detached_delete(targets, argv[2], {.helper_program = probe::self_exe(), .timing = kQuick});
  // The exit closes stdout, so the test reads no path and fails on the empty log_path instead of
  // hanging.
  if (!log) return 3;
  std::printf("%s\n", log->c_str());
  // stdout is a pipe here and therefore fully buffered. Without the flush the line would stay in
  // this process, which never exits by itself, and the test would block in read.
  std::fflush(stdout);
  for (;;) ::pause();
}

class UninstallTest : public ::testing::Test {
 protected:

  void write(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // Polls for about 10 s, 1000 rounds of 10 ms.
  static bool wait_until_gone(const fs::path& p) {
    for (int i = 0; i < 1000; ++i) {
      // symlink_status looks at the entry itself. With a following check, a dangling link would
      // already count as gone, and a link to a folder that is kept would never do so.
      if (!fs::exists(fs::symlink_status(p))) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  qh_testkit::ScratchDir m_scratch{"qh-uninstall-test"};
  fs::path m_root = m_scratch.path();
};

TEST_F(UninstallTest, WriteLogLineAppendsPrivateTimedLines) {
  const fs::path log = m_root / "diag.log";
  write_log_line(log, "first");
  write_log_line(log, "second one");
  const std::string text = logged::slurp(log);
  // regex_match has to cover the whole text: two lines in call order, each ended by CR LF, and
  // nothing else.
  EXPECT_TRUE(std::regex_match(text, std::regex("\\[main\\] [0-9]{13,} first\r\n\\[main\\] [0-9]{13,} second one\r\n")))
      << text;
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  write_log_line(m_root / "missing" / "diag.log", "nothing");  // no folder: nothing, no error
  EXPECT_FALSE(fs::exists(m_root / "missing"));

  write(m_root / "elsewhere.txt", "kept");
  // A link in the log's place must not be written through, so the file behind it keeps its text.
  fs::create_symlink(m_root / "elsewhere.txt", m_root / "link.log");
  write_log_line(m_root / "link.log", "through a link");
  EXPECT_EQ(logged::slurp(m_root / "elsewhere.txt"), "kept");
}

TEST_F(UninstallTest, RemoveTreeDeletesLinksNotWhatTheyPointTo) {
  const fs::path outside = m_root / "outside";
  write(outside / "precious.txt", "keep me");
  const fs::path target = m_root / "target";
  write(target / "a.txt");
  write(target / "deep" / "er" / "b.txt");
  fs::create_directory_symlink(outside, target / "deep" / "link-to-dir");
  fs::create_symlink(outside / "precious.txt", target / "link-to-file");
  fs::create_symlink(m_root / "nowhere", target / "dangling");
  const fs::path link_target = m_root / "link-target";
  fs::create_directory_symlink(outside, link_target);

  // The result is an error code, so false means success.
  EXPECT_FALSE(remove_tree(target));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  // A trailing slash normally makes the system follow the link to the folder, which here would
  // reach the files outside.
  EXPECT_FALSE(remove_tree(link_target.string() + "/"));  // the link itself, even written as a folder
  EXPECT_FALSE(fs::exists(fs::symlink_status(link_target)));
  EXPECT_EQ(logged::slurp(outside / "precious.txt"), "keep me");
  // A path that does not exist counts as removed, not as an error.
  EXPECT_FALSE(remove_tree(m_root / "never-was"));
  fs::create_directory(m_root / "a-dir");
  // Paths ending in a dot or dot-dot are refused along with the root: "a-dir/.." would mean m_root
  // itself, not something below it.
  for (const char* refused : {"a-dir/..", "a-dir/.", "/", "."}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(remove_tree(refused == std::string("/") ? fs::path("/") : m_root / refused), std::errc::invalid_argument);
  }
  EXPECT_TRUE(fs::exists(m_root / "a-dir"));
}

TEST_F(UninstallTest, DeferredDeleteRemovesTheTargetsOnlyAfterTheLauncherHasEnded) {
  const fs::path temp = m_root / "tmp";
  fs::create_directory(temp);
  const fs::path outside = m_root / "outside";
  write(outside / "precious.txt", "keep me");
  const fs::path data = m_root / "data dir";
  write(data / "settings.json", "{}");
  write(data / "logs" / "2026-01-01.log");
  fs::create_directory_symlink(outside, data / "logs" / "escape");
  fs::create_symlink(outside / "precious.txt", data / "file-link");
  const fs::path link_target = m_root / "second";
  fs::create_directory_symlink(outside, link_target);

  auto launcher = qh_platform::process::spawn_piped(
      {.program = probe::self_exe(), .args = {"--uninstall-parent", temp.string(), data.string(), link_target.string()}});
  ASSERT_TRUE(launcher) << launcher.error().to_string();
  std::string log_path;
  // Read byte by byte up to the newline, because the launcher keeps its end open and no end of
  // file will come.
  char c;
  while (::read(launcher->stdout_fd(), &c, 1) == 1 && c != '\n') log_path += c;
  ASSERT_FALSE(log_path.empty());
  // The log gets a folder of its own directly under temp, open to its owner alone.
  const fs::path private_dir = fs::path(log_path).parent_path();
  EXPECT_EQ(private_dir.parent_path(), temp);
  EXPECT_EQ(fs::status(private_dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(std::regex_match(fs::path(log_path).filename().string(), std::regex("qh-uninstall-[0-9]+\\.log")));

  // Thirty times the 10 ms settle time, so a helper that did not wait for the launcher would have
  // deleted the data by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(fs::exists(data / "settings.json")) << "deleted while the launcher still ran";

  ASSERT_TRUE(launcher->kill());
  // Reaps the killed launcher; until then its pid would live on as a zombie.
  ASSERT_TRUE(launcher->wait());

  EXPECT_TRUE(wait_until_gone(data));
  EXPECT_TRUE(wait_until_gone(link_target));
  // Both targets held or were links to this folder, so it shows that links were deleted and not
  // followed.
  EXPECT_EQ(logged::slurp(outside / "precious.txt"), "keep me");
  EXPECT_TRUE(wait_until_gone(private_dir)) << "the log of a clean run goes with its folder";
}

TEST_F(UninstallTest, HelperLogsEachStepAndKeepsTheLogWhenATargetStays) {
  const fs::path log = m_root / "diag.log";
  const fs::path data = m_root / "data";
  write(data / "a.txt");
  // An ended process to wait for.
  auto ended = qh_platform::process::spawn_piped({.program = "/bin/true"});
  ASSERT_TRUE(ended);
  // Read while the child has not been reaped yet; the helper gets it as text among its arguments.
  const auto pid = ended->pid();
  ASSERT_TRUE(ended->wait());

  // The targets come last: a real folder, an empty string and a relative path. The empty one
  // leaves no line in the expected log.
  const std::vector<std::string> args = {"prog", std::string(kDeferredDeleteMode), std::to_string(pid),
                                         log.string(), "1000", "0", "0", "3", data.string(), "", "relative/dir"};
  // Holds pointers into the strings of args, so args must stay alive and unchanged until the call
  // returns.
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  // The helper runs inside this process. It returns 1 because one target, the relative path, could
  // not be removed.
  EXPECT_EQ(run_deferred_delete_if_requested(static_cast<int>(argv.size()), argv.data()), 1);
  EXPECT_FALSE(fs::exists(data));

  std::vector<std::string> lines;
  std::istringstream in(logged::slurp(log));
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    // getline strips just the LF, so the CR is still there to match. The group keeps the text
    // after the prefix.
    ASSERT_TRUE(std::regex_match(line, m, std::regex("\\[main\\] [0-9]+ \\[helper\\] (.*)\r"))) << line;
    lines.push_back(m[1]);
  }
  // Order matters here. The refused relative path gets no "exists" line, but it still ends with a
  // FINAL line, and the helper goes on to "done".
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "helper started pid=" + std::to_string(pid),
                       "launcher exited",
                       "target " + data.string() + " exists=True",
                       "removed on attempt 0",
                       "FINAL: gone " + data.string(),
                       "target relative/dir refused: not an absolute folder below the root",
                       "FINAL: STILL EXISTS relative/dir",
                       "done",
                   }));

  const char* other[] = {"prog", "--something-else"};
  // An empty optional means that the arguments ask for something else, and main then carries on.
  // Broken helper arguments give 2 instead.
  EXPECT_FALSE(run_deferred_delete_if_requested(2, other));
  const char* broken[] = {"prog", kDeferredDeleteMode.data(), "not-a-pid"};
  EXPECT_EQ(run_deferred_delete_if_requested(3, broken), 2);
}

TEST_F(UninstallTest, ScheduleLogsAndReportsAHelperThatCannotStart) {
  const fs::path temp = m_root / "tmp";
  fs::create_directory(temp);
  const std::vector<fs::path> targets = {m_root / "data"};
  const auto outcome = logged::run([&] {
    auto r = schedule_detached_delete(targets, temp, {.helper_program = m_root / "no-helper"});
    return r ? std::string("scheduled") : r.error().to_string();
  });
  EXPECT_EQ(outcome.result, "No such file or directory (os error 2)");
  EXPECT_EQ(outcome.log.find("[IPC] Scheduled deferred delete"), std::string::npos);
  // The diagnostic log in the private folder tells what happened.
  fs::path diag;
  // The failed call returns no path, so the log has to be searched for: one folder under temp with
  // one file in it.
  for (const auto& d : fs::directory_iterator(temp))
    for (const auto& f : fs::directory_iterator(d.path())) diag = f.path();
  const std::string text = logged::slurp(diag);
  EXPECT_TRUE(std::regex_search(text, std::regex(" scheduleDetachedDelete pid=[0-9]+ targets=" +
                                                 (m_root / "data").string() + "\r\n")))
      << text;
  EXPECT_NE(text.find(" schedule failed: No such file or directory (os error 2)\r\n"), std::string::npos) << text;

  // Nothing to delete: the path only, nothing written.
  auto empty = schedule_detached_delete({}, temp / "sub");
  ASSERT_TRUE(empty);
  // With no targets the log's path lies directly in the given folder, without a private one in
  // between.
  EXPECT_EQ(empty->parent_path(), temp / "sub");
  EXPECT_FALSE(fs::exists(temp / "sub"));
}

TEST_F(UninstallTest, ScheduleLogsTheInfoLine) {
  const fs::path temp = m_root / "tmp";
  fs::create_directory(temp);
  const std::vector<fs::path> targets = {m_root / "data"};
  const auto outcome = logged::run([&] {
    // The helper waits for an ended process, then finds nothing to delete.
    auto r = schedule_detached_delete(targets, temp,
                                      {.helper_program = probe::self_exe(), .wait_pid = 0, .timing = kQuick});
    // Carries the returned log path out of the lambda, so that the log line can be compared with
    // it below.
    return r ? r->string() : std::string("failed");
  });
  EXPECT_NE(outcome.log.find("[INFO] [IPC] Scheduled deferred delete (wait pid "), std::string::npos) << outcome.log;
  EXPECT_NE(outcome.log.find("), diag log: " + outcome.result + "\n"), std::string::npos) << outcome.log;
  EXPECT_TRUE(wait_until_gone(fs::path(outcome.result).parent_path()));
}

TEST_F(UninstallTest, OnlyTheExactUninstallerNameIsStarted) {
  // Each script leaves a file named after itself plus ".ran", which shows whether it was started.
  write(m_root / "Uninstall Tool.exe", "#!/bin/sh\ntouch \"$0.ran\"\n");
  write(m_root / "uninstaller.exe", "#!/bin/sh\ntouch \"$0.ran\"\n");
  // Both are made executable, so nothing but their names can keep them from being started.
  fs::permissions(m_root / "Uninstall Tool.exe", fs::perms::owner_all);
  fs::permissions(m_root / "uninstaller.exe", fs::perms::owner_all);
  auto outcome = logged::run([&] {
    launch_uninstaller(m_root);
    return std::string();
  });
  EXPECT_NE(outcome.log.find("[WARN] [IPC] Uninstaller exe not found in " + m_root.string() + "\n"), std::string::npos)
      << outcome.log;
  // Gives a wrongly started script time to leave its mark before its absence is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(m_root / "Uninstall Tool.exe.ran"));
  EXPECT_FALSE(fs::exists(m_root / "uninstaller.exe.ran"));

  const fs::path exact = m_root / "Uninstall Quendarholm Launcher.exe";
  write(exact, "#!/bin/sh\ntouch \"$0.ran\"\n");
  fs::permissions(exact, fs::perms::owner_all);
  outcome = logged::run([&] {
    launch_uninstaller(m_root);
    return std::string();
  });
  EXPECT_NE(outcome.log.find("[INFO] [IPC] Launched uninstaller: " + exact.string() + "\n"), std::string::npos)
      << outcome.log;
  // launch_uninstaller may return before the script has run, so its mark is awaited for up to 5 s,
  // 500 rounds of 10 ms.
  for (int i = 0; i < 500 && !fs::exists(exact.string() + ".ran"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(exact.string() + ".ran"));

  // With no execute bit set, even root is denied. The ".ran" file from the previous start still
  // exists, so the log alone is checked.
  fs::permissions(exact, fs::perms::owner_read);  // present but not executable
  outcome = logged::run([&] {
    launch_uninstaller(m_root);
    return std::string();
  });
  EXPECT_NE(outcome.log.find("[WARN] [IPC] Failed to launch uninstaller: Permission denied (os error 13)\n"),
            std::string::npos)
      << outcome.log;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the test framework: a helper process that fell through would run the tests
  // itself and spawn further helpers.
  if (auto code = run_deferred_delete_if_requested(argc, argv)) return *code;
  if (argc >= 3 && std::string_view(argv[1]) == "--uninstall-parent") return act_as_uninstalling_launcher(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
