// The framework's messages reach the sink the program set, from any thread,
// and standard error again once the sink is cleared.
#include "qh_gui/diagnostics.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

TEST(Diagnostics, TheSinkGetsEachLineWithItsLevel) {
  std::mutex mutex;
  std::vector<std::pair<DiagnosticLevel, std::string>> lines;
  set_diagnostic_sink([&](DiagnosticLevel level, std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(level, line);
  });
  report_diagnostic(DiagnosticLevel::Warning, "picture a.svg not shown: no such asset");
  std::thread([] { report_diagnostic(DiagnosticLevel::Error, "from a helper thread"); }).join();
  set_diagnostic_sink({});

  testing::internal::CaptureStderr();
  report_diagnostic(DiagnosticLevel::Warning, "after the sink");
  const std::string err = testing::internal::GetCapturedStderr();

  const std::vector<std::pair<DiagnosticLevel, std::string>> expected{
      {DiagnosticLevel::Warning, "picture a.svg not shown: no such asset"},
      {DiagnosticLevel::Error, "from a helper thread"}};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(err, "qh_gui: after the sink\n");
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
