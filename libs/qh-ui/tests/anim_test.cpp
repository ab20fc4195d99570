/*
 * Checks the easing curve, the animated value built on it and the keyframe tracks. Time is passed
 * in as an argument, so the tests step through an animation by adding milliseconds to a fixed
 * start instead of waiting. An Anim holds its start, origin, target and duration, and its value at
 * a moment is computed from these; a new target rewrites them from the value reached so far. One
 * test goes through an app entity, to see when observers are told and how reduced motion acts.
 */
#include "qh_ui/widgets/anim.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include <qh_gui/headless.hpp>

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_ui::widgets::Anim;
using qh_ui::widgets::ease_cubic_bezier;
using qh_ui::widgets::Easing;
using qh_ui::widgets::Keyframes;

constexpr Easing kEase{0.25f, 0.1f, 0.25f, 1};
constexpr Easing kLinear{0, 0, 1, 1};
const qh_gui::Instant kT0 = qh_gui::Instant{} + 10s;

// Input outside 0 to 1 is clamped before the curve is applied, for the linear easing as well as
// for a real curve.
TEST(EaseCubicBezier, EndsClampAndLinear) {
  struct Case {
    const char* name;
    Easing easing;
    float x;
    float expected;
  } cases[] = {
      {"linear passes through", kLinear, 0.37f, 0.37f},
      {"linear clamps below", kLinear, -0.5f, 0.0f},
      {"linear clamps above", kLinear, 2.0f, 1.0f},
      {"curve at 0", kEase, 0.0f, 0.0f},
      {"curve at 1", kEase, 1.0f, 1.0f},
      {"curve below 0 counts as 0", kEase, -0.5f, 0.0f},
      {"curve above 1 counts as 1", kEase, 2.0f, 1.0f},
      // CSS "ease" at x = 0.5 (reference value of the timing function).
      {"css ease at half", kEase, 0.5f, 0.8024033f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(ease_cubic_bezier(c.easing, c.x), c.expected, 2e-6);
  }
}

TEST(Anim, AnimateToAndReversals) {
  // Linear easing makes the eased progress the linear one.
  Anim a = Anim::make(kLinear, 100, kT0);
  // A new value is at rest, which reads as progress 1 and not 0.
  EXPECT_FALSE(a.is_running(kT0));
  EXPECT_EQ(a.progress(kT0), 1.0f);

  a.animate_to(1, kT0, false);
  EXPECT_TRUE(a.is_running(kT0 + 50ms));
  EXPECT_NEAR(a.value_at(kT0 + 40ms), 0.4f, 1e-5);

  // Hover out at 0.4: back from 0.4, in 0.4 of the base duration.
  a.animate_to(0, kT0 + 40ms, false);
  // The way back starts at the value on screen, so nothing jumps, and takes 0.4 * 100 = 40 ms
  // because that is the share already covered.
  EXPECT_NEAR(a.from, 0.4f, 1e-5);
  EXPECT_NEAR(a.duration, 40.0f, 1e-3);
  EXPECT_NEAR(a.value_at(kT0 + 40ms), 0.4f, 1e-5);

  // Back in half way through the way back (p = 0.5): min(1, |0.5·0.4 + 0.6|) = 0.8.
  a.animate_to(1, kT0 + 60ms, false);
  EXPECT_NEAR(a.duration, 80.0f, 1e-3);
  // 20 of the 40 ms have passed, so the value is halfway from 0.4 to 0, at 0.2. The new run starts
  // there and takes 0.8 * 100 = 80 ms.
  EXPECT_NEAR(a.value_at(kT0 + 60ms), 0.2f, 1e-5);

  // A target within 2^-23 of the current one changes nothing.
  const auto start = a.start;
  // As a float, 1 + 1e-8f rounds to 1, so the target equals the current one. The start must stay
  // put, or a caller that repeats its target on each frame would restart the run forever.
  a.animate_to(1 + 1e-8f, kT0 + 70ms, false);
  EXPECT_EQ(a.start, start);
  EXPECT_NEAR(a.duration, 80.0f, 1e-3);
}

// Snapping, or a base duration of zero or less, puts the value on its target at once. The
// comparison is exact because no easing is applied to get there.
TEST(Anim, JumpsAndSetTo) {
  struct Case {
    const char* name;
    float base;
    bool snap;
  } cases[] = {{"snap", 300, true}, {"zero base duration", 0, false}, {"negative base duration", -5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Anim a = Anim::make(kEase, c.base, kT0);
    a.animate_to(0.7f, kT0, c.snap);
    EXPECT_FALSE(a.is_running(kT0));
    EXPECT_EQ(a.progress(kT0), 1.0f);
    EXPECT_EQ(a.value_at(kT0), 0.7f);
  }

  Anim a = Anim::make(kEase, 300, kT0);
  a.animate_to(1, kT0, false);
  a.set_to(1, kT0 + 100ms, true);  // running towards 1: ends there at once
  EXPECT_FALSE(a.is_running(kT0 + 100ms));
  EXPECT_EQ(a.value_at(kT0 + 100ms), 1.0f);
  const auto start = a.start;
  a.set_to(1, kT0 + 200ms, true);  // at rest on 1: nothing
  EXPECT_EQ(a.start, start);
}

TEST(Anim, RetargetAtTheEndRunsFullLength) {
  Anim a = Anim::make(kLinear, 100, kT0);
  a.animate_to(1, kT0, false);
  // At exactly 100 ms the run counts as over, so this isn't a reversal: the way back starts from 1
  // and isn't shortened.
  a.animate_to(0, kT0 + 100ms, false);  // not running any more: a full run back
  EXPECT_NEAR(a.duration, 100.0f, 1e-3);
  EXPECT_EQ(a.from, 1.0f);
}

// A target that is NaN or infinite is ignored with and without snapping. Otherwise it would become
// the origin of later runs and spoil their values too.
TEST(Anim, NonFiniteTargetsKeepThePreviousOne) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    Anim a = Anim::make(kEase, 300, kT0);
    a.animate_to(0.3f, kT0, true);
    a.animate_to(bad, kT0 + 10ms, false);
    a.animate_to(bad, kT0 + 10ms, true);
    EXPECT_EQ(a.to, 0.3f);
    EXPECT_EQ(a.value_at(kT0 + 20ms), 0.3f);
  }
}

TEST(Anim, SetOnAndUpdateOnUnderReducedMotion) {
  Anim a = Anim::make(kEase, 250, kT0);
  // The result says whether the state changed, so repeating the same state gives false.
  EXPECT_TRUE(a.set_on(true, kT0, false));
  EXPECT_FALSE(a.set_on(true, kT0, false));
  EXPECT_TRUE(a.is_on());
  EXPECT_EQ(a.to, 1.0f);

  qh_gui::TestApp t({}, {.reduced_motion = true});
  auto anim = t->new_entity<Anim>([&](auto&) { return Anim::make(kEase, 250, t.now()); });
  int notified = 0;
  auto sub = t->observe(anim, [&](auto, qh_gui::App&) { ++notified; });
  // Two updates to the same state tell observers once. The app has reduced motion on, so the value
  // is at 1 without a run.
  Anim::update_on(anim, true, *t);
  Anim::update_on(anim, true, *t);
  t.run_until_parked();
  EXPECT_EQ(notified, 1);
  EXPECT_FALSE(anim.read().is_running(t.now()));  // jumped
  EXPECT_EQ(anim.read().value_at(t.now()), 1.0f);
}

// Edge cases of a track: no keys give 0, a single key holds everywhere, and times past the last
// key keep its value.
TEST(Keyframes, Sampling) {
  const Keyframes empty{};
  EXPECT_EQ(empty.sample(0.5f), 0.0f);
  const Keyframes one{{{0.3f, 7.0f}}};
  for (float t : {-1.0f, 0.3f, 5.0f}) EXPECT_EQ(one.sample(t), 7.0f);
  // Two keys at one time leave a span of zero between them, which must not end in a division by
  // zero.
  const Keyframes same_time{{{0.5f, 1.0f}, {0.5f, 3.0f}}};
  EXPECT_TRUE(std::isfinite(same_time.sample(0.5f)));
  const Keyframes pulse{{{0, 1.0f}, {0.5f, 0.8f}, {1.0f, 1.0f}}, Easing{0.42f, 0, 0.58f, 1}};
  EXPECT_FLOAT_EQ(pulse.sample(0), 1.0f);
  EXPECT_FLOAT_EQ(pulse.sample(0.5f), 0.8f);
  EXPECT_FLOAT_EQ(pulse.sample(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(pulse.sample(2.0f), 1.0f);
}

TEST(Keyframes, TheDialogsPulseTrack) {
  const Easing in_out{0.42f, 0, 0.58f, 1};
  const Keyframes pulse{{{0, 0.55f}, {0.5f, 1.0f}, {1.0f, 0.55f}}, in_out};
  // The easing applies to each stretch between two keys, not to the whole track. Phase 0.25 is
  // halfway from 0 to 0.5, so it gives 0.55 + 0.45 * ease(0.5), which is 0.775 for this symmetric
  // curve.
  struct Case {
    float phase;
    float expected;
  } cases[] = {{0, 0.55f}, {0.25f, 0.55f + 0.45f * ease_cubic_bezier(in_out, 0.5f)}, {0.5f, 1.0f}, {1.0f, 0.55f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    EXPECT_FLOAT_EQ(pulse.sample(c.phase), c.expected);
  }
  // Before a first key at 0.2 the track holds its value.
  const Keyframes late{{{0.2f, 3.0f}, {1.0f, 5.0f}}, in_out};
  for (float phase : {0.0f, 0.1f, 0.2f}) EXPECT_EQ(late.sample(phase), 3.0f);
}

// The same holds for targets outside 0 to 1: the value lands on 50 itself.
TEST(Anim, SetToWithSnapEndsARunTowardsTheSameTarget) {
  Anim a = Anim::make({0.4f, 0, 0.2f, 1}, 300, kT0);
  a.animate_to(50, kT0, false);
  ASSERT_TRUE(a.is_running(kT0 + 100ms));
  a.set_to(50, kT0 + 100ms, true);
  EXPECT_FALSE(a.is_running(kT0 + 100ms));
  EXPECT_EQ(a.value_at(kT0 + 100ms), 50.0f);
}

}  // namespace

}  // namespace QH_TEST_FILE
