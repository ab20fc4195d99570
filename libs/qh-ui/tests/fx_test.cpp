/*
 * Tests how CSS-style gradients are converted for a box and which quads an effect canvas paints.
 * The gradient tests call the conversion directly, first against known numbers and then against
 * the toolkit's own CSS gradient at sample points. The painting tests go through paint(), which
 * puts a canvas description into a small view, opens a headless window the size of the box and
 * returns the quads of the last scene. A call to paint() builds its own app, so the cases share no
 * state.
 */
#include "qh_ui/fx.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <qh_gui/headless.hpp>
#include <qh_gui/view.hpp>

namespace QH_TEST_FILE {
namespace {

using qh_ui::widgets::Color;
using qh_ui::widgets::Gradient;
using qh_ui::widgets::GradientStop;

// The box is 200 × 100. The direction is squeezed by its proportions: atan(tan 30° × 100 / 200) =
// 16.102°. The two stop positions add up to 1, so the middle of the gradient stays at the middle
// of the box. Unnudged, 45° would give atan(0.5) = 26.565°, which the tolerance of 0.002 tells
// apart from 26.577°.
TEST(GradientForBox, KnownAngles) {
  const GradientStop s0{Color::hex(0xf97316), 0};
  const GradientStop s1{Color::hex(0xfbbf24), 1};
  struct Case {
    const char* name;
    float angle;
    float expected_angle;
    float p0, p1;
  } cases[] = {
      {"90 degrees", 90, 90, 0, 1},
      {"30 degrees", 30, 16.102f, -0.4330f, 1.4330f},
      {"45 degrees is nudged off the diagonal", 45, 26.577f, -0.0303f, 1.0303f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = qh_ui::fx::gradient_for_box(c.angle, s0, s1, 200, 100);
    EXPECT_NEAR(g.angle, c.expected_angle, 2e-3);
    EXPECT_NEAR(g.from.position, c.p0, 2e-4);
    EXPECT_NEAR(g.to.position, c.p1, 2e-4);
  }
  // With no width there is no proportion to convert by, so the angle and the stop come back
  // unchanged.
  const auto flat = qh_ui::fx::gradient_for_box(30, s0, s1, 0, 100);
  EXPECT_EQ(flat.angle, 30);
  EXPECT_EQ(flat.from.position, 0);
}

// The converted gradient shades every point of the box as CSS's formula does.
TEST(GradientForBox, MatchesTheCssGradientEverywhere) {
  // Stops away from 0 and 1 leave flat ends, so the sampling covers the plain colours as well as
  // the ramp.
  const GradientStop s0{Color::hex(0x000000), 0.1f};
  const GradientStop s1{Color::hex(0xffffff), 0.9f};
  const qh_gui::Bounds box{0, 0, 200, 100};
  for (float angle : {0.0f, 30.0f, 45.0f, 90.0f, 135.0f, 145.0f, 200.0f, 300.0f}) {
    // A wide, a tall and a square box: the conversion depends on the proportions, and the square
    // has its diagonal at exactly 45°.
    for (auto [w, h] : {std::pair{200.0f, 100.0f}, std::pair{100.0f, 300.0f}, std::pair{120.0f, 120.0f}}) {
      SCOPED_TRACE(::testing::Message() << angle << "deg " << w << "x" << h);
      const qh_gui::Bounds b{0, 0, w, h};
      const auto ours = qh_ui::fx::gradient_for_box(angle, s0, s1, w, h);
      const qh_gui::CssGradient css{angle, {{{0, 0, 0, 1}, 0.1f}, {{1, 1, 1, 1}, 0.9f}}};
      for (float fx : {0.05f, 0.3f, 0.5f, 0.8f, 0.95f}) {
        for (float fy : {0.1f, 0.5f, 0.9f}) {
          const qh_gui::Point p{w * fx, h * fy};
          // Both colours are greys, so one channel stands for the three. The tolerance leaves room
          // for the small nudge off the diagonal.
          EXPECT_NEAR(ours.color_at(b, p).r, css.color_at(b, p).r, 0.01f) << fx << "," << fy;
        }
      }
    }
  }
  (void)box;
}

struct Canvas {
  qh_ui::fx::FxCanvas look;
  qh_gui::Element render(qh_gui::Window&, qh_gui::Context<Canvas>&) {
    return qh_gui::div().size(qh_gui::px(100), qh_gui::px(100)).child(
        qh_gui::div().id("box").relative().size(qh_gui::px(100), qh_gui::px(100)).child(qh_ui::fx::fx_canvas(look)));
  }
};

// The window is as large as the canvas, so the quads' coordinates are those of the box, with its
// corner at 0, 0.
std::vector<qh_gui::Quad> paint(qh_ui::fx::FxCanvas look) {
  qh_gui::TestApp t;
  auto w = t->open_window({.bounds = qh_gui::WindowBounds::centered({100, 100})}, [&](qh_gui::Window&, qh_gui::App& cx) {
    return qh_gui::AnyView(cx.new_entity<Canvas>([&](auto&) { return Canvas{look}; }));
  });
  t.run_until_parked();
  return t.window(*w)->last_scene().quads();
}

TEST(PaintFills, StopsAndOpacity) {
  const Color a = Color::hex(0xff0000), b = Color::hex(0x00ff00), c = Color::hex(0x0000ff);
  {
    SCOPED_TRACE("three stops at 180 split at the middle stop");
    const auto q = paint({{Gradient{180, {{a, 0}, {b, 0.5f}, {c, 1}}}}, {}});
    ASSERT_EQ(q.size(), 2u);
    // At 180° the colours run straight down, so the box can be cut across at the middle stop: 0.5
    // × 100 = 50. One degree more and a straight cut no longer fits, hence the full-size layers in
    // the next case.
    EXPECT_EQ(q[0].bounds, (qh_gui::Bounds{0, 0, 100, 50}));
    EXPECT_EQ(q[1].bounds, (qh_gui::Bounds{0, 50, 100, 50}));
  }
  {
    SCOPED_TRACE("three stops at 181 paint two full layers");
    const auto q = paint({{Gradient{181, {{a, 0}, {b, 0.5f}, {c, 1}}}}, {}});
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].bounds, q[1].bounds);
    EXPECT_EQ(q[1].bounds.height, 100);
  }
  {
    SCOPED_TRACE("four stops paint the first colour");
    const auto q = paint({{Gradient{90, {{a, 0}, {b, 0.3f}, {c, 0.6f}, {a, 1}}}}, {}});
    ASSERT_EQ(q.size(), 1u);
    // A plain colour as background, not a gradient: four stops are more than the painter blends.
    EXPECT_TRUE(std::holds_alternative<qh_gui::Rgba>(q[0].background));
  }
  {
    SCOPED_TRACE("no stop paints nothing");
    EXPECT_TRUE(paint({{Gradient{90, {}}}, {}}).empty());
  }
  {
    SCOPED_TRACE("opacity 0 counts as 1; outset grows the box");
    const auto q = paint({{Color::hex(0x123456, 0.8f)}, {}, 24, 1, 0});
    ASSERT_EQ(q.size(), 1u);
    EXPECT_NEAR(std::get<qh_gui::Rgba>(q[0].background).a, 0.8f, 1e-6);
    // An outset of 1 moves the corner to -1 and adds 1 on both sides: 100 + 2 = 102.
    EXPECT_EQ(q[0].bounds, (qh_gui::Bounds{-1, -1, 102, 102}));
  }
  {
    SCOPED_TRACE("opacity 0.5 halves the alpha");
    const auto q = paint({{Color::hex(0x123456, 0.8f)}, {}, 0, 0, 0.5f});
    // The opacity multiplies the colour's own alpha: 0.8 × 0.5 = 0.4.
    EXPECT_NEAR(std::get<qh_gui::Rgba>(q[0].background).a, 0.4f, 1e-6);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
