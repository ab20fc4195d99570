// Scratch folders and the captured process log for the game tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <qh_log/init.hpp>
#include <qh_testkit/scratch_dir.hpp>
#include <qh_log/log.hpp>

namespace game_test {

namespace fs = std::filesystem;

class Scratch : public qh_testkit::ScratchDir {
 public:
  Scratch() : ScratchDir("qh-game") {}
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The process log goes to a scratch folder for the whole test program.
class Log : public ::testing::Environment {
 public:
  void SetUp() override {
    dir() = fs::temp_directory_path() / ("qh-game-log-" + std::to_string(::getpid()));
    fs::create_directories(dir() / "logs");
    m_guard = qh_log::init(dir() / "logs", dir());
  }
  void TearDown() override {
    m_guard.release();
    std::error_code ec;
    fs::remove_all(dir(), ec);
  }
  static fs::path& dir() {
    static fs::path d;
    return d;
  }

  // Everything logged so far, once a fresh marker reached the file.
  static std::string text() {
    static std::atomic<int> n{0};
    const std::string marker = "[Test] mark " + std::to_string(++n);
    qh_log::info(marker);
    for (int i = 0; i < 500; ++i) {
      std::string all;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir() / "logs", ec)) all += slurp(e.path());
      if (all.find(marker) != std::string::npos) return all;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "log marker missing";
    return {};
  }

  // What was logged after a mark taken by mark().
  static std::size_t mark() { return text().size(); }
  static std::string since(std::size_t at) { return text().substr(at); }

 private:
  qh_log::LogGuard m_guard;
};

inline const ::testing::Environment* const kLog = ::testing::AddGlobalTestEnvironment(new Log);

}  // namespace game_test
