// A whole file's bytes, for tests that look into what a program wrote:
// empty when it cannot be read (a test then fails on what it expected).
//
//   EXPECT_NE(qh_testkit::file_text(dir / "launcher.log").find("[App] Exited"), std::string::npos);
#pragma once

#include <filesystem>
#include <string>

#include <qh_base/read_file.hpp>

namespace qh_testkit {

inline std::string file_text(const std::filesystem::path& path) {
  std::string text;
  if (qh_base::read_file(path.c_str(), text) != 0) text.clear();
  return text;
}

}  // namespace qh_testkit
