/*
 * Runs the real recording program in a forked child with a known environment and a session of its
 * own, waits for it to exit, then checks the record it left.
 */
#include <qh_testkit/recorder.hpp>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;

TEST(Recorder, WritesArgumentsEnvironmentAndSession) {
  const qh_testkit::ScratchDir scratch("qh-recorder");
  const fs::path dir = scratch.path();
  const fs::path out = dir / "rec.json";
  const std::string program = qh_testkit::recorder_program().string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const char* argv[] = {program.c_str(), "--wait-pid", "42", nullptr};
    const std::string out_var = "QH_RECORDER_OUT=" + out.string();
    // Replaces the inherited environment completely, which is why exactly two entries are expected
    // below.
    const char* envp[] = {out_var.c_str(), "ODD=a=b", nullptr};
    ::execve(program.c_str(), const_cast<char**>(argv), const_cast<char**>(envp));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit also proves the record is in place, so one read without polling is enough. A failed
  // execve shows up here as 127.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const auto rec = qh_testkit::read_record(out);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->argv, (std::vector<std::string>{program, "--wait-pid", "42"}));
  EXPECT_EQ(rec->env.size(), 2u);
  EXPECT_EQ(rec->env_value("ODD"), "a=b");
  EXPECT_EQ(rec->env_value("OD"), std::nullopt);
  EXPECT_EQ(rec->pid, pid);
  // setsid made the child a session leader, and execve keeps both the process id and the session.
  EXPECT_EQ(rec->sid, pid);  // a session of its own
  EXPECT_FALSE(fs::exists(out.string() + ".tmp"));
}

}  // namespace

}  // namespace QH_TEST_FILE
