// Removing a test's scratch folder when a detached child of the test may still
// be writing in it: a few retries instead of an exception from a destructor.
#pragma once

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace scratch {

inline void remove_when_quiet(const std::filesystem::path& dir) {
  std::error_code ec;
  for (int i = 0; i < 100; ++i) {
    std::filesystem::remove_all(dir, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace scratch
