// The background store: when the glow runs, the running time, the glow's
// cycles in range, catching up after an hour, and the reduced-motion fade.
#include <chrono>

#include "store_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_gui::Context;
using qh_ui::state::background::BackgroundStore;
using qh_ui::state::background::GlowMotion;
using Ctx = Context<BackgroundStore>;

class BackgroundTest : public qh_ui::testing::StoreTest {
 protected:
  template <class F>
  decltype(auto) bg(F&& f) {
    return with(stores().background, std::forward<F>(f));
  }
  const BackgroundStore& read() { return stores().background.read(); }
};

TEST_F(BackgroundTest, GlowFollowsItsFourConditions) {
  // The glow runs only while the main view is ready, effects are on, the launcher is shown and the
  // window is active; these first two calls alone are not enough.
  bg([](BackgroundStore& s, Ctx& c) {
    s.set_effects_off(false, c);
    s.set_window_inactive(false, c);
  });
  EXPECT_TRUE(read().glow.is_stopped()) << "no root view yet";
  bg([](BackgroundStore& s, Ctx& c) { s.set_main_view_ready(c); });
  EXPECT_FALSE(read().glow.is_stopped());
  advance(2s);
  // The steps build on each other and each lasts one second, so their order decides the running
  // time checked after the loop.
  struct Step {
    const char* name;
    void (*apply)(BackgroundStore&, Ctx&);
    bool runs;
  };
  const Step steps[] = {
      {"effects off", [](BackgroundStore& s, Ctx& c) { s.set_effects_off(true, c); }, false},
      {"effects on", [](BackgroundStore& s, Ctx& c) { s.set_effects_off(false, c); }, true},
      {"launcher hidden", [](BackgroundStore& s, Ctx& c) { s.set_launcher_hidden(true, c); }, false},
      {"launcher shown", [](BackgroundStore& s, Ctx& c) { s.set_launcher_hidden(false, c); }, true},
      {"window inactive", [](BackgroundStore& s, Ctx& c) { s.set_window_inactive(true, c); }, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    bg(s.apply);
    EXPECT_EQ(!read().glow.is_stopped(), s.runs);
    EXPECT_EQ(read().running_since.has_value(), s.runs);
    advance(1s);
  }
  // Ran 2 s, stopped 1 s, ran 1 s, stopped 1 s, ran 1 s: 4 s in all.
  EXPECT_EQ(read().running_time(t.now()), std::chrono::duration_cast<qh_gui::Duration>(4s));

  // Made after the last step, so it counts just the repeated call.
  qh_ui::testing::NotifyCounter<BackgroundStore> n(*t, stores().background);
  bg([](BackgroundStore& s, Ctx& c) { s.set_effects_off(false, c); });  // unchanged: quiet
  run();
  EXPECT_EQ(n.count(), 0);
}

TEST_F(BackgroundTest, CyclesStayInRangeOverTenThousandDraws) {
  qh_ui::state::Wyrand rng(12345);
  const auto now = t.now();
  for (int i = 0; i < 10000; ++i) {
    // Each range follows from a draw from 0 up to but not including 1: x0 is 105 × draw - 15, so
    // -15 at the lowest and just under 90 at the top. The fixed seed makes a failure repeatable.
    const auto c = GlowMotion::next_cycle(now, rng);
    ASSERT_TRUE(c.x0 >= -15 && c.x0 < 90 && c.y0 >= -15 && c.y0 < 85) << i;
    ASSERT_TRUE(c.dx >= -32 && c.dx < 32 && c.dy >= -32 && c.dy < 32) << i;
    ASSERT_TRUE(c.scale >= 0.85f && c.scale < 1.4f && c.peak >= 0.4f && c.peak < 0.8f) << i;
    ASSERT_TRUE(c.fade_in >= 4200 && c.fade_in < 7200 && c.fade_out >= 4200 && c.fade_out < 7200) << i;
    ASSERT_TRUE(c.hold >= 2500 && c.hold < 4500) << i;
  }
  // The hold is 2500 + 2000 × the eighth draw.
  qh_ui::state::Wyrand a(99);
  // Two generators with one seed give the same draws: next_cycle takes its draws from a, while b
  // shows the raw numbers. This pins the order of the draws, x0 from the first and fade_out from
  // the ninth; a draw added in between would shift those after it.
  qh_ui::state::Wyrand b(99);
  const auto cycle = GlowMotion::next_cycle(now, a);
  float u[9];
  for (float& v : u) v = b.uniform();
  EXPECT_FLOAT_EQ(cycle.hold, 2500 + 2000 * u[7]);
  EXPECT_FLOAT_EQ(cycle.x0, 105 * u[0] - 15);
  EXPECT_FLOAT_EQ(cycle.fade_out, 4200 + 3000 * u[8]);
}

TEST_F(BackgroundTest, GlowPosesAlongACycle) {
  auto motion = GlowMotion::cycling(t.now(), 7);
  // A copy, since glow_at may put a new cycle into motion.
  const auto c = std::get<GlowMotion::Cycling>(motion.state()).cycle;
  auto at = [&](float ms) {
    return BackgroundStore::glow_at(motion, c.start + std::chrono::duration_cast<qh_gui::Duration>(
                                                          std::chrono::duration<double, std::milli>(ms)));
  };
  EXPECT_FLOAT_EQ(at(0).opacity, 0);
  EXPECT_NEAR(at(c.fade_in).opacity, c.peak, 1e-5);
  const auto held = at(c.fade_in + c.hold);
  EXPECT_NEAR(held.x, c.x0 + c.dx, 1e-4);
  EXPECT_NEAR(held.y, c.y0 + c.dy, 1e-4);
  // Just short of the end, so the sample still belongs to this cycle.
  EXPECT_NEAR(at(c.fade_in + c.hold + c.fade_out - 0.01f).opacity, 0, 1e-3);
  EXPECT_FLOAT_EQ(held.scale, c.scale);
}

TEST_F(BackgroundTest, AnHourLaterAFreshCycleStartsNow) {
  auto motion = GlowMotion::cycling(t.now(), 3);
  const auto later = t.now() + 1h;
  // A cycle lasts less than 7200 + 4500 + 7200 = 18900 ms, so many would fit in the hour. They are
  // not made up for: glow_at changes motion to a cycle that begins at the asked time, hence the
  // opacity of 0.
  const auto pose = BackgroundStore::glow_at(motion, later);
  const auto& cycle = std::get<GlowMotion::Cycling>(motion.state()).cycle;
  EXPECT_EQ(cycle.start, later);
  EXPECT_FLOAT_EQ(pose.opacity, 0);
}

TEST_F(BackgroundTest, ReducedMotionFadesInAtAFixedPose) {
  auto motion = GlowMotion::start(t.now(), true);
  ASSERT_TRUE(std::holds_alternative<GlowMotion::Fading>(motion.state()));
  const auto start = BackgroundStore::glow_at(motion, t.now());
  EXPECT_FLOAT_EQ(start.opacity, 0);
  // By 800 ms the fade has reached its full opacity of 0.4; the position and scale are fixed
  // values, not drawn at random as in a cycle.
  const auto end = BackgroundStore::glow_at(motion, t.now() + 800ms);
  EXPECT_FLOAT_EQ(end.x, 20);
  EXPECT_FLOAT_EQ(end.y, 15);
  EXPECT_FLOAT_EQ(end.scale, 1);
  EXPECT_NEAR(end.opacity, 0.4f, 1e-6);
}

}  // namespace

}  // namespace QH_TEST_FILE
