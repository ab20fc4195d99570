#include <qh_auth/cancel_flag.hpp>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

TEST(CancelFlag, SettingCancelsTheRoundAndClearingStartsANewOne) {
  qh_auth::CancelFlag flag;
  EXPECT_FALSE(flag.load());
  const qh_rt::CancellationToken first = flag.token();
  EXPECT_FALSE(first.is_cancelled());
  EXPECT_EQ(flag.token(), first);  // one token per round

  EXPECT_FALSE(flag.exchange(true));
  EXPECT_TRUE(flag.load());
  EXPECT_TRUE(first.is_cancelled());
  EXPECT_TRUE(flag.token().is_cancelled());  // a wait begun now ends at once
  EXPECT_TRUE(flag.exchange(true));

  EXPECT_TRUE(flag.exchange(false));  // a new sign-in: the earlier stop no longer counts
  EXPECT_FALSE(flag.load());
  const qh_rt::CancellationToken second = flag.token();
  EXPECT_FALSE(second.is_cancelled());
  flag.store(false);
  EXPECT_EQ(flag.token(), second);  // clearing a clear flag keeps the round

  flag.store(true);
  EXPECT_TRUE(second.is_cancelled());
}

TEST(CancelFlag, CancellingTheParentEndsEveryRound) {
  qh_rt::CancellationToken core;
  qh_auth::CancelFlag flag(core);
  const qh_rt::CancellationToken round = flag.token();
  core.cancel();
  EXPECT_TRUE(round.is_cancelled());
  EXPECT_FALSE(flag.load());  // the player did not ask
  flag.store(true);
  flag.store(false);
  EXPECT_TRUE(flag.token().is_cancelled());  // a new round of a finished core ends at once
}

}  // namespace
}  // namespace QH_TEST_FILE
