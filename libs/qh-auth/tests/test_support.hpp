// Shared fixtures of the qh-auth tests: a private temporary folder, captured
// log lines, file helpers.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <qh_testkit/scratch_dir.hpp>

#include "log.hpp"

namespace qh_auth::testing {

class TempDir : public qh_testkit::ScratchDir {
 public:
  TempDir() : ScratchDir("qh-auth") {}
};

struct LogLine {
  detail::LogLevel level;
  std::string target;
  std::string message;
};

// Captures the component's log lines while alive.
class LogCapture {
 public:
  LogCapture() {
    detail::set_log_sink([this](detail::LogLevel level, std::string_view target, std::string_view message) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back({level, std::string(target), std::string(message)});
    });
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { detail::set_log_sink({}); }

  [[nodiscard]] std::vector<LogLine> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  [[nodiscard]] std::string all_text() const {
    std::string out;
    for (const auto& line : lines()) out += line.message + "\n";
    return out;
  }
  [[nodiscard]] std::vector<std::string> messages(detail::LogLevel level) const {
    std::vector<std::string> out;
    for (const auto& line : lines()) {
      if (line.level == level) out.push_back(line.message);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<LogLine> m_lines;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Entries of dir whose name contains part.
inline std::vector<std::filesystem::path> files_containing(const std::filesystem::path& dir, std::string_view part) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().find(part) != std::string::npos) out.push_back(entry.path());
  }
  return out;
}

}  // namespace qh_auth::testing
