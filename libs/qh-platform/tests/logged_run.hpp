// Runs a piece of code with its log lines captured, and gives back what the
// code returned and the lines it logged ("[INFO] [OpenFolder] Opened: ...\n").
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <qh_log/capture.hpp>

namespace logged {

struct Outcome {
  std::string result;  // what the body returned
  std::string log;     // the lines it logged
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline Outcome run(const std::function<std::string()>& body) {
  qh_log::LogCapture log;
  std::string result = body();
  return {std::move(result), log.text()};
}

}  // namespace logged
