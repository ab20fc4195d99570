/*
 * Checks two sources of periodic redraws on a simulated clock: a shared animation clock, which
 * ticks at the highest rate its active users ask for, and a ticker bound to one view. Each test
 * observes an entity and counts its notifications while time is advanced, so a rate shows up as a
 * number of ticks per simulated second.
 */
#include "qh_ui/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <qh_gui/headless.hpp>

#include "qh_ui/views/background.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_ui::clock::AnimClock;

struct ClockFixture : ::testing::Test {
  qh_gui::TestApp t;
  qh_gui::Entity<AnimClock> clock = t->new_entity<AnimClock>([](auto&) { return AnimClock{}; });
  int ticks = 0;
  // Initialised last because it needs the app, the clock and the counter; members are built in
  // declaration order.
  qh_gui::Subscription sub = t->observe(clock, [this](auto, qh_gui::App&) { ++ticks; });

  void set(std::uint8_t key, bool active, std::uint32_t fps) {
    clock.update(*t, [&](AnimClock& c, qh_gui::Context<AnimClock>& cx) { c.set_active(key, active, fps, cx); });
    t.run_until_parked();
  }
  int ticks_in(qh_gui::Duration d) {
    const int before = ticks;
    t.advance_clock(d);
    return ticks - before;
  }
};

TEST_F(ClockFixture, HighestRateWinsAndTheLastUserStopsIt) {
  set(0, true, 60);
  set(1, true, 30);
  EXPECT_EQ(clock.read().rate, 60u);
  EXPECT_EQ(ticks_in(1s), 60);
  set(0, false, 0);
  EXPECT_EQ(clock.read().rate, 30u);
  EXPECT_EQ(ticks_in(1s), 30);
  set(1, false, 0);
  EXPECT_FALSE(clock.read().is_ticking());
  EXPECT_EQ(ticks_in(1s), 0);
  set(5, true, 0);  // a rate of 0 ticks once a second
  EXPECT_EQ(clock.read().rate, 1u);
  EXPECT_EQ(ticks_in(3s), 3);
}

TEST_F(ClockFixture, SameRateKeepsTheTicker) {
  set(0, true, 60);
  t.advance_clock(10ms);
  set(1, true, 60);  // a second user at the same rate: no restart, no extra timer
  // At 60 fps no tick falls in the first 10 ms, so the remaining 990 ms hold 60 ticks. A restart
  // at 10 ms would give 59, a second timer more.
  EXPECT_EQ(ticks_in(1s - 10ms), 60);
}

struct Counted {
  int n = 0;
};

TEST(RedrawTicker, DropsMissedTicksAndEndsWithItsView) {
  qh_gui::TestApp t;
  auto view = std::make_optional(t->new_entity<Counted>([](auto&) { return Counted{}; }));
  int ticks = 0;
  auto sub = t->observe(*view, [&](auto, qh_gui::App&) { ++ticks; });
  auto ticker = qh_ui::views::background::spawn_redraw_ticker(view->downgrade(), 100ms, *t);
  t.run_until_parked();
  t.advance_clock(300ms);
  EXPECT_EQ(ticks, 3);

  // The thread is busy for 350 ms: one notification, then the interval from then.
  t.platform().set_now(t.now() + 350ms);
  t.run_until_parked();
  EXPECT_EQ(ticks, 4);
  t.advance_clock(99ms);
  EXPECT_EQ(ticks, 4);
  t.advance_clock(1ms);
  EXPECT_EQ(ticks, 5);

  // The ticker has only a weak handle, so releasing this one lets it finish.
  view.reset();
  t.advance_clock(200ms);
  EXPECT_TRUE(ticker.is_ready());
}

}  // namespace

}  // namespace QH_TEST_FILE
