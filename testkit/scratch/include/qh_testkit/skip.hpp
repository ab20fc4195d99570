// A test that cannot run here for want of its environment (an X display, a
// loopback-only network namespace, root, a tool) skips with its reason; under
// CI (the environment variable CI set and not empty), which provides all of
// them, the same want is a failure, so that a suite whose display did not
// start cannot pass there in silence.
//
//   auto desktop = qh_testkit::Desktop::start();
//   if (!desktop) QH_SKIP_FOR_ENVIRONMENT() << desktop.error();
//   if (::geteuid() != 0) QH_SKIP_FOR_ENVIRONMENT() << "needs root to ...";
//
// Like GTEST_SKIP, it returns from the (void) function it is written in. A skip
// that is the test's own design, not a missing piece of the machine, stays a
// plain GTEST_SKIP.
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

namespace qh_testkit {

// True when CI is set and not empty.
[[nodiscard]] inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

[[nodiscard]] inline ::testing::TestPartResult::Type environment_want_result() {
  return in_ci() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

[[nodiscard]] inline const char* environment_want_prefix() {
  return in_ci() ? "CI provides this test's environment, yet it is missing: " : "";
}

}  // namespace qh_testkit

// GoogleTest's own GTEST_SKIP and GTEST_FAIL end the same way, with the kind
// of result chosen here.
#define QH_SKIP_FOR_ENVIRONMENT()                                                                                 \
  return ::testing::internal::AssertHelper(::qh_testkit::environment_want_result(), __FILE__, __LINE__,          \
                                           ::qh_testkit::environment_want_prefix()) = ::testing::Message()
