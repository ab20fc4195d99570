#include "qh_addons/reconcile.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_addons::service::FileProgress;
using qh_addons::service::ReconcileProgress;

TEST(FileProgress, ThrottledExceptAtTheEnd) {
  std::vector<ReconcileProgress> sent;
  const auto start = FileProgress::Clock::time_point{} + 10s;
  FileProgress progress("Обновление дополнения: x.jar", [&](const ReconcileProgress& p) { sent.push_back(p); }, start);

  const struct {
    std::chrono::milliseconds at;
    std::uint64_t done;
    std::uint32_t percent;
    bool reported;
  } calls[] = {
      {0ms, 0, 0, true},                // the first call at once
      {100ms, 1048576, 25, false},      // within 500 ms of the last report
      {600ms, 2097152, 50, true},
      {700ms, 3145728, 99, false},
      {800ms, 4194304, 100, true},      // 100 % always
      {810ms, 4194304, 100, true},
  };
  std::size_t expected = 0;
  for (const auto& c : calls) {
    SCOPED_TRACE(c.at.count());
    progress.report(c.done, 4194304, c.percent, start + c.at);
    expected += c.reported ? 1 : 0;
    ASSERT_EQ(sent.size(), expected);
    if (c.reported) {
      EXPECT_EQ(sent.back().percent, static_cast<double>(c.percent));
    }
  }
  // No sample before 500 ms: speed 0 and no estimate.
  EXPECT_EQ(sent[0].speed_mb_s, 0.0);
  EXPECT_FALSE(sent[0].remaining_s);
  EXPECT_EQ(sent[0].stage, "Обновление дополнения: x.jar");
  // 2 MiB in 0.6 s: a speed, and an estimate for the 2 MiB left.
  ASSERT_TRUE(sent[1].speed_mb_s);
  EXPECT_NEAR(*sent[1].speed_mb_s, 2.0 / 0.6, 1e-9);
  ASSERT_TRUE(sent[1].remaining_s);
  EXPECT_NEAR(*sent[1].remaining_s, 2.0 / (2.0 / 0.6), 1e-9);
  // Done: no estimate.
  EXPECT_FALSE(sent[2].remaining_s);
}

}  // namespace

}  // namespace QH_TEST_FILE
