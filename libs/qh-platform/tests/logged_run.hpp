// Runs a piece of code in a child process with the process-wide log set up in
// a folder of the test, and gives back what the code returned and the log text.
// (The log can be set up once per process, so each case gets its own.)
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <qh_log/init.hpp>

namespace logged {

struct Outcome {
  std::string result;  // what the body returned
  std::string log;     // every log file's text
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline Outcome run(const std::filesystem::path& root, const std::function<std::string()>& body) {
  namespace fs = std::filesystem;
  fs::create_directories(root / "log-tmp");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::string result;
    {
      auto guard = qh_log::init(root / "logs", root / "log-tmp");
      result = body();
    }
    std::ofstream(root / "result", std::ios::binary) << result;
    std::fflush(nullptr);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome out{slurp(root / "result"), {}};
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root / "logs", ec)) out.log += slurp(e.path());
  fs::remove(root / "result", ec);
  fs::remove_all(root / "logs", ec);
  return out;
}

}  // namespace logged
