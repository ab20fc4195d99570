// Timing helpers shared by the benchmarks that compare the launcher's code with
// command-line tools (sha256sum, openssl, curl).
//
//   const auto start = qh_bench::Clock::now();
//   work();
//   double ours = qh_bench::seconds_since(start);
//   double theirs = qh_bench::run_program({"curl", "-o", "/dev/null", url});  // < 0: failed
//   auto curl = qh_bench::run_curl({"curl", "-o", "/dev/null", url});          // curl's own timer
//   auto s = qh_bench::spread_of({1.02, 0.97, 1.10});  // median 1.02, low 0.97, high 1.10
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qh_bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Polls `done` every 5 ms; false when it is still false after `limit`.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct ProgramRun {
  double seconds = -1;  // wall time of the whole process
  std::string out;      // its standard output
  // What the system accounted to the process and the children it waited for.
  double user_seconds = 0;
  double system_seconds = 0;
  long context_switches = 0;  // voluntary and involuntary
  [[nodiscard]] double cpu_seconds() const { return user_seconds + system_seconds; }
};

// Runs a program with the given arguments (no shell), capturing its standard
// output; nothing when it could not run or exited with a failure.
inline std::optional<ProgramRun> run_program_output(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  ProgramRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = seconds_since(start);
  const auto seconds_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  run.user_seconds = seconds_of(usage.ru_utime);
  run.system_seconds = seconds_of(usage.ru_stime);
  run.context_switches = usage.ru_nvcsw + usage.ru_nivcsw;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return run;
}

// Runs a program; its run time in seconds, or a negative number when it could
// not run or exited with a failure.
inline double run_program(const std::vector<std::string>& args) {
  auto run = run_program_output(args);
  return run ? run->seconds : -1;
}

struct CurlRun {
  double time_total = 0;  // curl's own transfer timer (the longest transfer of the run)
  double wall = 0;        // the whole process
  int connects = 0;       // connections curl opened, over all transfers
};

// Runs curl with "-w" reporting its own timer and connection count per transfer.
inline std::optional<CurlRun> run_curl(std::vector<std::string> args) {
  args.insert(args.begin() + 1, {"-w", "%{time_total} %{num_connects}\\n"});
  auto run = run_program_output(args);
  if (!run) return std::nullopt;
  CurlRun result;
  result.wall = run->seconds;
  std::istringstream lines(run->out);
  double t = 0;
  int connects = 0;
  while (lines >> t >> connects) {
    result.time_total = std::max(result.time_total, t);
    result.connects += connects;
  }
  return result;
}

// Runs ours and theirs in the order the round gives: ours first in even rounds,
// so that neither side always meets the warmer machine.
template <class Ours, class Theirs>
void in_alternating_order(int round, Ours&& ours, Theirs&& theirs) {
  if (round % 2 == 0) {
    ours();
    theirs();
  } else {
    theirs();
    ours();
  }
}

struct Spread {
  double median = 0, low = 0, high = 0;
};

inline Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

}  // namespace qh_bench
