// Eased animation values: the cubic-bezier easing, interpolation of colours,
// lengths and shadows, reversal, and frames drawn only while a value moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "qh_gui/animation.hpp"
#include "qh_gui/gui.hpp"
#include "qh_gui/headless.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

using std::chrono::milliseconds;

// Checks animation from the arithmetic up to the frames drawn. Easing curves, lerp and keyframes
// are compared with worked values, and Animated is driven with instants written out in the test.
// The later tests open a window in a TestApp, move its clock with advance_clock and count frames.
// Their views, Lamp and Spinner, record each colour drawn or each start time, so the course of an
// animation can be examined afterwards.
TEST(CubicBezierTest, MatchesTheCssCurves) {
  struct Case {
    CubicBezier curve;
    float x;
    float expected;
  };
  const std::vector<Case> cases = {
      {CubicBezier::linear(), 0.3f, 0.3f},
      {CubicBezier::ease(), 0.5f, 0.8024f},       // browsers' ease at half time
      {CubicBezier::ease_in_out(), 0.5f, 0.5f},   // symmetric
      {CubicBezier::ease_in_out(), 0.25f, 0.1291f},
      {CubicBezier::ease_out(), 0.0f, 0.0f},
      {CubicBezier::ease_out(), 1.0f, 1.0f},
      {CubicBezier::ease(), -0.5f, 0.0f},  // clamped
      {CubicBezier::ease(), 1.5f, 1.0f},
      {CubicBezier{0.4f, 0, 0.2f, 1}, 0.5f, 0.7749f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.curve.x1 << "," << c.curve.y1 << "," << c.curve.x2 << "," << c.curve.y2
                                    << " at " << c.x);
    // The tolerance is wider than the rounding of the four-digit values, leaving room for a curve
    // solved approximately.
    EXPECT_NEAR(c.curve(c.x), c.expected, 2e-3);
  }
  // Overshooting curves go beyond 1.
  EXPECT_GT((CubicBezier{0.3f, 1.5f, 0.7f, 1.5f})(0.5f), 1.0f);
}

TEST(InterpolationTest, ColoursMixWithPremultipliedAlpha) {
  // From transparent the hue stays the target's (no grey in between).
  const Rgba half = lerp(Rgba{0, 0, 0, 0}, Rgba{1, 0, 0, 1}, 0.5f);
  // Premultiplied red is 0 * 0.5 + 1 * 0.5 = 0.5. Divided by the mixed alpha of 0.5 it is 1 again,
  // where mixing the plain channels would give a darker 0.5.
  EXPECT_FLOAT_EQ(half.r, 1);
  EXPECT_FLOAT_EQ(half.g, 0);
  EXPECT_FLOAT_EQ(half.a, 0.5f);
  const Rgba grey = lerp(Rgba{1, 1, 1, 1}, Rgba{0, 0, 0, 1}, 0.25f);
  EXPECT_FLOAT_EQ(grey.r, 0.75f);
  EXPECT_FLOAT_EQ(grey.a, 1);
  // Only alpha is compared, since a fully transparent colour has no visible hue.
  EXPECT_EQ(lerp(Rgba{0.2f, 0.4f, 0.6f, 1}, Rgba{1, 1, 1, 0}, 1.0f).a, 0);
}

TEST(InterpolationTest, LengthsMixWithinOneUnitAndSwitchHalfWayOtherwise) {
  EXPECT_EQ(lerp(px(10), px(30), 0.5f), px(20));
  EXPECT_EQ(lerp(pct(0), pct(100), 0.25f), pct(25));
  // Pixels and percentages have no common scale without the container's size, so the first value
  // holds at 0.4 and the second has taken over at 0.6.
  EXPECT_EQ(lerp(px(10), pct(50), 0.4f), px(10));
  EXPECT_EQ(lerp(px(10), pct(50), 0.6f), pct(50));
  EXPECT_EQ(lerp(kAuto, px(50), 0.7f), px(50));
}

TEST(InterpolationTest, ShadowListsArePaddedWithTransparentShadows) {
  const std::vector<BoxShadow> from = {{.offset = {0, 2}, .blur_radius = 2, .spread = 0, .color = {0, 0, 0, 0.5f}}};
  const std::vector<BoxShadow> to = {{.offset = {0, 6}, .blur_radius = 8, .spread = 2, .color = {0, 0, 0, 0.5f}},
                                     {.offset = {0, 0}, .blur_radius = 10, .spread = 0, .color = {1, 0.5f, 0, 1}}};
  const auto mid = lerp(from, to, 0.5f);
  ASSERT_EQ(mid.size(), 2u);
  // Half way between the first shadows: y (2 + 6) / 2 = 4, blur (2 + 8) / 2 = 5, spread (0 + 2) /
  // 2 = 1.
  EXPECT_EQ(mid[0].offset, (Point{0, 4}));
  EXPECT_FLOAT_EQ(mid[0].blur_radius, 5);
  EXPECT_FLOAT_EQ(mid[0].spread, 1);
  // The new shadow grows from nothing, in its own colour.
  EXPECT_FLOAT_EQ(mid[1].blur_radius, 5);
  // Its missing partner counts as transparent, so alpha is half of 1 while red and green keep
  // their full values.
  EXPECT_FLOAT_EQ(mid[1].color.a, 0.5f);
  EXPECT_FLOAT_EQ(mid[1].color.r, 1);
  EXPECT_FLOAT_EQ(mid[1].color.g, 0.5f);
  // Padding works in the other direction too: the surplus shadow stays in the list to the end,
  // with alpha 0.
  EXPECT_EQ(lerp(to, from, 1.0f).size(), 2u);
  EXPECT_FLOAT_EQ(lerp(to, from, 1.0f)[1].color.a, 0);
}

TEST(AnimatedTest, MovesAlongItsEasingAndReversesInTheTimeCovered) {
  const Instant t0{};
  Animated<float> a(0.0f, {.duration = milliseconds(100), .easing = CubicBezier::linear()});
  EXPECT_FALSE(a.is_running(t0));
  a.animate_to(1.0f, t0);
  EXPECT_TRUE(a.is_running(t0 + milliseconds(50)));
  EXPECT_FLOAT_EQ(a.value(t0 + milliseconds(25)), 0.25f);
  // The same target again leaves the movement alone.
  a.animate_to(1.0f, t0 + milliseconds(40));
  EXPECT_FLOAT_EQ(a.value(t0 + milliseconds(40)), 0.4f);
  // Sent back at 40 %: no jump, and home in 40 ms.
  a.animate_to(0.0f, t0 + milliseconds(40));
  EXPECT_FLOAT_EQ(a.value(t0 + milliseconds(40)), 0.4f);
  // 20 of the 40 ms have passed, so half of the 0.4 is left.
  EXPECT_NEAR(a.value(t0 + milliseconds(60)), 0.2f, 1e-5);
  // The way back began at 40 ms and takes 40, so it runs until just before 80.
  EXPECT_TRUE(a.is_running(t0 + milliseconds(79)));
  EXPECT_FALSE(a.is_running(t0 + milliseconds(80)));
  EXPECT_FLOAT_EQ(a.value(t0 + milliseconds(80)), 0.0f);
  // A new target after it came to rest takes the whole duration.
  a.animate_to(1.0f, t0 + milliseconds(200));
  // Starting from rest at 200, the full 100 ms end at 300.
  EXPECT_TRUE(a.is_running(t0 + milliseconds(299)));
  EXPECT_FALSE(a.is_running(t0 + milliseconds(300)));
  // Snapping jumps.
  a.animate_to(0.0f, t0 + milliseconds(250), true);
  // Half way through that movement: without the snap flag the value here would still be 0.5.
  EXPECT_FALSE(a.is_running(t0 + milliseconds(250)));
  EXPECT_FLOAT_EQ(a.value(t0 + milliseconds(250)), 0.0f);
}

TEST(KeyframesTest, SamplesBetweenKeysWithItsEasing) {
  const Keyframes<float> pulse{{{0.0f, 1.0f}, {0.5f, 2.0f}, {1.0f, 1.0f}}, CubicBezier::linear()};
  // Positions outside 0 to 1 give the nearest end key.
  EXPECT_FLOAT_EQ(pulse.sample(-1), 1.0f);
  // 0.25 lies midway between the keys at 0 and 0.5, hence midway between 1 and 2.
  EXPECT_FLOAT_EQ(pulse.sample(0.25f), 1.5f);
  EXPECT_FLOAT_EQ(pulse.sample(0.75f), 1.5f);
  EXPECT_FLOAT_EQ(pulse.sample(3), 1.0f);
  // Without keys the result is a zero value.
  EXPECT_FLOAT_EQ(Keyframes<float>{}.sample(0.5f), 0.0f);
}

// A view whose box colour follows `lit` through an animation.
struct Lamp {
  bool lit = false;
  // Points to the fixture's list, which gets one entry per render.
  std::vector<Rgba>* drawn = nullptr;
  Element render(Window& w, Context<Lamp>&) {
    const Rgba c = animate(w, "lamp", lit ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 1},
                           {.duration = milliseconds(100), .easing = CubicBezier::linear()});
    drawn->push_back(c);
    return div().size(px(10), px(10)).bg(c);
  }
};

// One window showing a Lamp. The window opens in open() rather than on construction, so a test can
// change app settings first.
class AnimationFramesTest : public testing::Test {
 protected:
  void open() {
    auto handle = t->open_window(WindowOptions{.bounds = WindowBounds::centered({100, 100})}, [this](Window&, App& cx) {
      lamp.emplace(cx.new_entity<Lamp>([this](auto&) { return Lamp{false, &drawn}; }));
      return AnyView(*lamp);
    });
    ASSERT_TRUE(handle.has_value());
    window = *handle;
    // Lets the first frame be drawn, so that later counts start from a window at rest.
    t.run_until_parked();
  }
  void switch_on() {
    lamp->update(*t, [](Lamp& l, Context<Lamp>& cx) {
      l.lit = true;
      // Tells the app that the view changed. Setting lit alone would not ask for a render.
      cx.notify();
    });
    t.run_until_parked();
  }
  std::uint64_t frames() { return t->find_window(window)->frame_count(); }

  TestApp t;
  WindowHandle window;
  std::optional<Entity<Lamp>> lamp;
  std::vector<Rgba> drawn;
};

TEST_F(AnimationFramesTest, TheWindowDrawsOnlyWhileAValueMoves) {
  open();
  const auto at_rest = frames();
  t.advance_clock(milliseconds(500));
  EXPECT_EQ(frames(), at_rest);  // nothing moves: no frames
  switch_on();
  // 200 ms in all, twice the animation's length, so it has surely ended by the checks below.
  for (int i = 0; i < 20; ++i) t.advance_clock(milliseconds(10));
  const auto moved = frames() - at_rest;
  // About one frame per 16.7 ms over 100 ms, then none.
  EXPECT_GE(moved, 5u);
  EXPECT_LE(moved, 9u);
  EXPECT_EQ(drawn.back(), (Rgba{1, 1, 1, 1}));
  // The values rose step by step, never jumping to the end.
  ASSERT_GE(drawn.size(), 4u);
  // Taken third from the end because the last frames may already show the final white.
  EXPECT_GT(drawn[drawn.size() - 3].r, 0.0f);
  EXPECT_LT(drawn[drawn.size() - 3].r, 1.0f);
  const auto settled = frames();
  t.advance_clock(std::chrono::seconds(2));
  EXPECT_EQ(frames(), settled);
}

TEST_F(AnimationFramesTest, ReducedMotionJumpsWithoutFrames) {
  t->set_reduced_motion(true);
  open();
  const auto before = frames();
  switch_on();
  EXPECT_EQ(drawn.back(), (Rgba{1, 1, 1, 1}));
  t.advance_clock(std::chrono::seconds(1));
  // The one extra frame is the switch itself, drawn at the final colour.
  EXPECT_EQ(frames(), before + 1);
}

// An animation whose frames each take `cost` of the frame's time (`long_frame`
// takes 40 ms), asking for the next frame every time.
struct Spinner {
  HeadlessPlatform* platform = nullptr;
  Duration cost{};
  // Counted from 0. The default -1 matches no frame, as the list size is never negative.
  int long_frame = -1;
  std::vector<Instant> starts{};
  Element render(Window& w, Context<Spinner>&) {
    w.request_animation_frame();
    const bool is_long = static_cast<int>(starts.size()) == long_frame;
    starts.push_back(platform->now());
    // Moves the simulated clock during the render, which is how a frame comes to cost time.
    platform->set_now(platform->now() + (is_long ? milliseconds(40) : cost));
    return div().size_full();
  }
};

TEST(AnimationPacingTest, FramesAreDueOnAFixedCadenceFromTheirStart) {
  struct Case {
    const char* name;
    Duration cost;
    int long_frame;
    std::size_t at_least, at_most;  // frames in one simulated second
  };
  const Case cases[] = {
      {"quick frames", milliseconds(0), -1, 59, 61},
      {"5 ms frames", milliseconds(5), -1, 59, 61},
      {"frames of 16 ms", milliseconds(16), -1, 59, 61},
      // It overran two slots: the next follows at once, then the cadence goes on from there.
      {"one 40 ms frame among 5 ms ones", milliseconds(5), 10, 57, 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    std::optional<Entity<Spinner>> spinner;
    auto handle = t->open_window(WindowOptions{.bounds = WindowBounds::centered({200, 100})}, [&](Window&, App& cx) {
      spinner = cx.new_entity<Spinner>([&](auto&) {
        return Spinner{.platform = &t.platform(), .cost = c.cost, .long_frame = c.long_frame, .starts = {}};
      });
      return AnyView(*spinner);
    });
    ASSERT_TRUE(handle.has_value());
    const Instant from = t.now();
    // Stops 1 ms short, so a frame due exactly at the full second is not started.
    t.advance_clock(std::chrono::seconds(1) - milliseconds(1));
    const std::vector<Instant>& starts = spinner->read().starts;
    // Renders move the clock as well and may carry it past the second, so only starts before that
    // are counted.
    const auto in_second = static_cast<std::size_t>(
        std::count_if(starts.begin(), starts.end(), [&](Instant s) { return s < from + std::chrono::seconds(1); }));
    // A second holds about 60 slots of 16.7 ms. The 40 ms frame uses up roughly 1.4 more than its
    // own, hence the lower range for that case.
    EXPECT_GE(in_second, c.at_least);
    EXPECT_LE(in_second, c.at_most);
    if (c.long_frame >= 0) {
      const auto k = static_cast<std::size_t>(c.long_frame);
      // Guards the two indexed reads after the long frame.
      ASSERT_GT(starts.size(), k + 2);
      // The next slot had already passed when the long frame ended, so its successor starts at
      // once. That late start becomes the new slot, and the frame after it waits a whole interval
      // instead of catching up.
      EXPECT_EQ(starts[k + 1] - starts[k], milliseconds(40));
      EXPECT_EQ(starts[k + 2] - starts[k + 1], kAnimationFrameInterval);
    }
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
