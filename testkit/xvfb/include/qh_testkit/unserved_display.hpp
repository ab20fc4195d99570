// A DISPLAY value that no X server on this machine serves, for tests of a
// program started where the desktop it is told of does not answer.
//
//   env["DISPLAY"] = qh_testkit::unserved_display();   // ":999", or the next free
#pragma once

#include <filesystem>
#include <string>

namespace qh_testkit {

// ":N" for the first N from 999 whose local socket and lock file are both
// absent (an X server on display N makes both).
[[nodiscard]] inline std::string unserved_display() {
  int n = 999;
  for (; n < 1999; ++n) {
    const std::string number = std::to_string(n);
    std::error_code ec;
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + number, ec) &&
        !std::filesystem::exists("/tmp/.X" + number + "-lock", ec))
      break;
  }
  return ":" + std::to_string(n);
}

}  // namespace qh_testkit
