// The log lines of the whole test program, captured from its start, for tests
// that look at log lines. Including this header registers the capture.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qh_log/capture.hpp"

namespace qh_sync::test {

class LogCapture : public ::testing::Environment {
 public:
  void SetUp() override { capture() = std::make_unique<qh_log::LogCapture>(); }
  void TearDown() override { capture().reset(); }

  // Everything logged so far, one "[LEVEL] message" line each.
  static std::string flushed_text() { return capture() ? capture()->text() : std::string(); }

  // How often `part` occurs in everything logged so far.
  static std::size_t count(const std::string& part) { return capture() ? capture()->count(part) : 0; }

 private:
  static std::unique_ptr<qh_log::LogCapture>& capture() {
    static std::unique_ptr<qh_log::LogCapture> c;
    return c;
  }
};

// How often `part` occurs in everything logged so far; tests compare two counts.
inline std::size_t count_in_log(const std::string& part) { return LogCapture::count(part); }

inline const ::testing::Environment* const kLogCapture = ::testing::AddGlobalTestEnvironment(new LogCapture);

}  // namespace qh_sync::test
