// Scratch folders and the captured log lines for the game tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <qh_log/capture.hpp>
#include <qh_testkit/scratch_dir.hpp>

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

// The log lines of the whole test program, captured from its start.
class Log : public ::testing::Environment {
 public:
  void SetUp() override { capture() = std::make_unique<qh_log::LogCapture>(); }
  void TearDown() override { capture().reset(); }

  // Everything logged so far, one "[LEVEL] message" line each.
  static std::string text() { return capture() ? capture()->text() : std::string(); }

  // What was logged after a mark taken by mark().
  static std::size_t mark() { return text().size(); }
  static std::string since(std::size_t at) { return text().substr(at); }

 private:
  static std::unique_ptr<qh_log::LogCapture>& capture() {
    static std::unique_ptr<qh_log::LogCapture> c;
    return c;
  }
};

inline const ::testing::Environment* const kLog = ::testing::AddGlobalTestEnvironment(new Log);

}  // namespace game_test
