// A test that wants a piece of the machine it lacks skips outside CI and
// fails under it.
#include "qh_testkit/skip.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace QH_TEST_FILE {
namespace {

// The CI variable as the case wants it, restored at the end.
class CiVariable {
 public:
  explicit CiVariable(const char* value) {
    if (const char* was = std::getenv("CI")) m_was = was;
    if (value != nullptr) {
      ::setenv("CI", value, 1);
    } else {
      ::unsetenv("CI");
    }
  }
  ~CiVariable() {
    if (m_was) {
      ::setenv("CI", m_was->c_str(), 1);
    } else {
      ::unsetenv("CI");
    }
  }
  CiVariable(const CiVariable&) = delete;
  CiVariable& operator=(const CiVariable&) = delete;

 private:
  std::optional<std::string> m_was;
};

bool g_went_on = false;

void wants_a_display() {
  QH_SKIP_FOR_ENVIRONMENT() << "Xvfb is not installed";
  g_went_on = true;
}

TEST(EnvironmentWant, SkipsOutsideCiAndFailsUnderIt) {
  const struct {
    const char* ci;
    ::testing::TestPartResult::Type result;
  } cases[] = {
      {nullptr, ::testing::TestPartResult::kSkip},
      {"", ::testing::TestPartResult::kSkip},
      {"1", ::testing::TestPartResult::kFatalFailure},
      {"true", ::testing::TestPartResult::kFatalFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ci == nullptr ? "CI unset" : std::string("CI=") + c.ci);
    const CiVariable ci(c.ci);
    ::testing::TestPartResultArray results;
    g_went_on = false;
    {
      const ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      wants_a_display();
    }
    EXPECT_FALSE(g_went_on) << "the test goes no further either way";
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results.GetTestPartResult(0).type(), c.result);
    const std::string message = results.GetTestPartResult(0).message();
    EXPECT_NE(message.find("Xvfb is not installed"), std::string::npos) << message;
    EXPECT_EQ(message.find("CI provides") != std::string::npos, c.result == ::testing::TestPartResult::kFatalFailure)
        << message;
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
