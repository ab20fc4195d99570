// Timing helpers shared by the benchmarks that compare the launcher's code with
// command-line tools (sha256sum, curl).
//
//   const auto start = qh_bench::Clock::now();
//   work();
//   double ours = qh_bench::seconds_since(start);
//   double theirs = qh_bench::run_program({"curl", "-o", "/dev/null", url});  // < 0: failed
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace qh_bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a program with the given arguments (no shell); its run time in seconds, or a
// negative number when it could not run or exited with a failure.
inline double run_program(const std::vector<std::string>& args) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds_since(start);
}

}  // namespace qh_bench
