// The process log written into a scratch folder, for tests that look at log lines.
// Including this header registers the capture for the test program; count_in_log
// waits until the writer has flushed a marker line, then counts.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "qh_log/init.hpp"
#include "qh_log/log.hpp"

namespace qh_sync::test {

class LogCapture : public ::testing::Environment {
 public:
  void SetUp() override {
    folder() = std::filesystem::temp_directory_path() / ("qh-sync-log-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder() / "logs");
    m_guard = qh_log::init(folder() / "logs", folder());
  }
  void TearDown() override {
    m_guard.release();
    std::filesystem::remove_all(folder());
  }
  static std::filesystem::path& folder() {
    static std::filesystem::path path;
    return path;
  }

  // Everything written so far, once a fresh marker line has reached the files.
  static std::string flushed_text() {
    static std::atomic<int> counter{0};
    const std::string marker = "[Test] flushed " + std::to_string(++counter);
    qh_log::info(marker);
    for (int i = 0; i < 500; ++i) {
      std::string all;
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(folder() / "logs", ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        all += s.str();
      }
      if (all.find(marker) != std::string::npos) return all;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the log marker never reached the file";
    return {};
  }

 private:
  qh_log::LogGuard m_guard;
};

// How often `part` occurs in everything logged so far; tests compare two counts.
inline std::size_t count_in_log(const std::string& part) {
  const std::string all = LogCapture::flushed_text();
  std::size_t n = 0;
  for (auto at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++n;
  return n;
}

inline const ::testing::Environment* const kLogCapture = ::testing::AddGlobalTestEnvironment(new LogCapture);

}  // namespace qh_sync::test
