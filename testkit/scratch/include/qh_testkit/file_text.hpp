// A whole file's bytes, for tests that look into what a program wrote:
// empty when it cannot be read (a test then fails on what it expected).
//
//   EXPECT_NE(qh_testkit::file_text(dir / "launcher.log").find("[App] Exited"), std::string::npos);
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qh_testkit {

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qh_testkit
