// The progress bar's fill, glow and highlight, and gradient spans.
#include "qh_ui/modals/progress_paint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>
#include <vector>

#include <qh_gui/scene.hpp>

namespace QH_TEST_FILE {
namespace {

using qh_ui::modals::progress::BarPaint;
using qh_ui::widgets::Color;
using qh_ui::widgets::GradientStop;

const qh_gui::Bounds kTrack{100, 50, 400, 16};
constexpr float kInf = std::numeric_limits<float>::infinity();

qh_gui::Scene bar(BarPaint p) {
  qh_gui::Scene scene;
  qh_ui::modals::progress::paint_bar(p, kTrack, scene);
  EXPECT_FALSE(scene.current_clip().has_value());
  return scene;
}

// The x range a quad shows: its clip, within its own bounds.
struct Shown {
  float left, right;
};
Shown shown(const qh_gui::Quad& q) {
  const float l = std::max(q.bounds.x, q.clip->x);
  const float r = std::min(q.bounds.x + q.bounds.width, q.clip->x + q.clip->width);
  return {l, r};
}

TEST(ProgressBar, FillByPercentAndSweep) {
  struct Case {
    const char* name;
    float percent, sweep;
    bool fill;
    float left, right;  // the visible fill
  } cases[] = {
      {"0 % paints nothing", 0, 0, false, 0, 0},
      {"a negative percent paints nothing", -5, 0, false, 0, 0},
      {"NaN paints nothing", std::nanf(""), 0, false, 0, 0},
      {"-inf paints nothing", -kInf, 0, false, 0, 0},
      {"40 %", 40, 0, true, 100, 260},
      {"above 100 % fills the track", 150, 0, true, 100, 500},
      {"+inf fills the track", kInf, 0, true, 100, 500},
      {"sweep -1 at 30 % lies left of the track", 30, -1, false, 0, 0},
      {"sweep 2.5 at 30 % shows 75 %..100 %", 30, 2.5f, true, 400, 500},
      {"sweep -0.5 at 30 % shows its right half", 30, -0.5f, true, 100, 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = bar({.percent = c.percent, .sweep = c.sweep});
    const auto quads = s.quads();
    if (!c.fill) {
      EXPECT_TRUE(quads.empty());
      EXPECT_TRUE(s.shadows().empty());
      continue;
    }
    // Glow outside, then the slices, then the top highlight inside.
    ASSERT_FALSE(quads.empty());
    ASSERT_EQ(s.shadows().size(), 2u);
    float left = 1e9f;
    float right = -1e9f;
    for (const auto& q : quads) {
      // Each slice is the whole visible fill, rounded, cut by its clip.
      EXPECT_NEAR(q.bounds.x, c.left, 1e-3);
      EXPECT_NEAR(q.bounds.width, c.right - c.left, 1e-3);
      EXPECT_EQ(q.corner_radii, qh_gui::Corners::all(8));
      ASSERT_TRUE(q.clip.has_value());
      const Shown sh = shown(q);
      left = std::min(left, sh.left);
      right = std::max(right, sh.right);
    }
    EXPECT_NEAR(left, c.left, 1e-3);
    EXPECT_NEAR(right, c.right, 1e-3);
  }
}

TEST(ProgressBar, ErrorStopsAreRedAndTheGlowStaysOrange) {
  const auto normal = bar({.percent = 100});
  const auto error = bar({.percent = 100, .error = 1});
  auto colors = [](const qh_gui::Scene& s) {
    std::vector<qh_gui::Rgba> out;
    for (const auto& q : s.quads()) {
      if (const auto* g = std::get_if<qh_gui::CssGradient>(&q.background)) {
        for (const auto& stop : g->stops) out.push_back(stop.color);
      }
    }
    return out;
  };
  const auto n = colors(normal);
  ASSERT_EQ(n.size(), 3u);  // #f97316 → #fb923c → #fbbf24
  EXPECT_EQ(n[0], qh_ui::widgets::to_rgba(Color::hex(0xF97316)));
  EXPECT_EQ(n[1], qh_ui::widgets::to_rgba(Color::hex(0xFB923C)));
  EXPECT_EQ(n[2], qh_ui::widgets::to_rgba(Color::hex(0xFBBF24)));
  const auto e = colors(error);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], qh_ui::widgets::to_rgba(Color::hex(0xEF4444)));
  EXPECT_EQ(e[1], qh_ui::widgets::to_rgba(Color::hex(0xDC2626)));
  EXPECT_EQ(normal.shadows()[0].color, error.shadows()[0].color);
  EXPECT_EQ(error.shadows()[0].color, qh_ui::widgets::to_box_shadow({0, 0, 12, 0, Color::hex(0xF97316, 0.5f)}).color);
}

TEST(ProgressBar, ShimmerTravelsOverTheWholeTrack) {
  // The brightest point is the middle stop of the highlight's gradient.
  struct Case {
    const char* name;
    float phase;
    bool visible;
    float brightest;
  } cases[] = {
      {"-1 lies left of the bar", -1, false, 0},
      {"1 lies right of the bar", 1, false, 0},
      {"-0.5 on the left end", -0.5f, true, 100},
      {"0 in the middle", 0, true, 300},
      {"0.5 on the right end", 0.5f, true, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = bar({.shimmer = 1, .shimmer_phase = c.phase, .percent = 0});
    const auto quads = s.quads();
    EXPECT_TRUE(s.shadows().empty());
    if (!c.visible) {
      EXPECT_TRUE(quads.empty());
      continue;
    }
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].bounds, kTrack);  // painted over the unfilled track
    const auto* g = std::get_if<qh_gui::CssGradient>(&quads[0].background);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->stops.size(), 3u);
    EXPECT_NEAR(g->stops[1].color.a, 0.4f, 1e-3);
    EXPECT_NEAR(kTrack.x + g->stops[1].position * kTrack.width, c.brightest, 1e-2);
  }
}

TEST(GradientSpan, OneQuadWithEveryStopAndDegenerateInput) {
  const qh_gui::Bounds b{10, 20, 100, 10};
  const std::vector<GradientStop> two{{Color::hex(0x112233), 0}, {Color::hex(0x445566), 1}};
  const std::vector<GradientStop> same{{Color::hex(0x112233), 0}, {Color::hex(0x112233), 1}};
  const std::vector<GradientStop> clear{{Color::hex(0x112233, 0), 0}, {Color::hex(0x445566, 0), 1}};
  struct Case {
    const char* name;
    std::vector<GradientStop> stops;
    qh_gui::Bounds bar;
    float start, end;
    std::size_t quads;
  } cases[] = {
      {"no stops", {}, b, 10, 110, 0},
      {"a span of zero length", two, b, 50, 50, 0},
      {"a reversed span", two, b, 60, 50, 0},
      {"a bar of zero width", two, {10, 20, 0, 10}, 10, 110, 0},
      {"only transparent stops", clear, b, 30, 80, 0},
      {"span inside", two, b, 30, 80, 1},
      {"span over the bar", two, b, 0, 200, 1},
      {"equal neighbours are painted solid", same, b, 30, 80, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qh_gui::Scene s;
    s.push_clip({0, 0, 1000, 1000});
    qh_ui::modals::progress::paint_gradient_span(s, c.bar, qh_gui::Corners::all(5), c.stops, c.start, c.end,
                                                 c.bar.x, c.bar.x + c.bar.width);
    EXPECT_EQ(s.current_clip(), (qh_gui::Bounds{0, 0, 1000, 1000}));
    const auto quads = s.quads();
    ASSERT_EQ(quads.size(), c.quads);
    for (const auto& q : quads) {
      EXPECT_EQ(q.bounds, c.bar);
      EXPECT_EQ(q.corner_radii, qh_gui::Corners::all(5));
      if (c.stops == same) {
        EXPECT_TRUE(std::holds_alternative<qh_gui::Rgba>(q.background));
      }
    }
  }
  // Stop positions relative to the whole bar; the clip reaches 1 px past the bar's ends, else cuts at the span shown.
  qh_gui::Scene s;
  qh_ui::modals::progress::paint_gradient_span(s, b, {}, two, 30, 80, 10, 110);
  const auto q = s.quads();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].clip, (qh_gui::Bounds{9, 19, 102, 12}));
  const auto& g = std::get<qh_gui::CssGradient>(q[0].background);
  EXPECT_EQ(g.angle, 90);
  ASSERT_EQ(g.stops.size(), 2u);
  EXPECT_NEAR(g.stops[0].position, 0.2f, 1e-4);
  EXPECT_NEAR(g.stops[1].position, 0.7f, 1e-4);
  EXPECT_EQ(g.stops[0].color, qh_ui::widgets::to_rgba(Color::hex(0x112233)));
  EXPECT_EQ(g.stops[1].color, qh_ui::widgets::to_rgba(Color::hex(0x445566)));
  // Solid before the span and after it, as the gradient holds its end colours.
  EXPECT_EQ(g.color_at(b, {15, 25}), qh_ui::widgets::to_rgba(Color::hex(0x112233)));
  EXPECT_EQ(g.color_at(b, {100, 25}), qh_ui::widgets::to_rgba(Color::hex(0x445566)));
  qh_gui::Scene part;
  qh_ui::modals::progress::paint_gradient_span(part, b, {}, two, 30, 80, 40.5f, 60.25f);
  ASSERT_EQ(part.quads().size(), 1u);
  EXPECT_EQ(part.quads()[0].clip, (qh_gui::Bounds{40.5f, 19, 19.75f, 12}));
  // Transparent ends are left out: a glint painted only where it shows.
  const std::vector<GradientStop> glint{
      {Color::hex(0xFFFFFF, 0), 0.4f}, {Color::hex(0xFFFFFF, 0.4f), 0.5f}, {Color::hex(0xFFFFFF, 0), 0.6f}};
  qh_gui::Scene shine;
  qh_ui::modals::progress::paint_gradient_span(shine, b, {}, glint, 10, 110, 10, 110);
  ASSERT_EQ(shine.quads().size(), 1u);
  EXPECT_EQ(shine.quads()[0].clip, (qh_gui::Bounds{50, 19, 20, 12}));
}

// How much of the pixel column at `x` (its centre) the quads cover together,
// blended as the renderer blends them: each covers it by its clip's
// antialiased coverage there (the distance to the clip's side edges plus half
// a pixel, at most 1).
float column_coverage(const qh_gui::Scene& s, float x) {
  float uncovered = 1;
  for (const auto& q : s.quads()) {
    if (x < q.bounds.x || x > q.bounds.x + q.bounds.width) continue;
    float coverage = 1;
    if (q.clip) {
      coverage = std::clamp(x - q.clip->x + 0.5f, 0.0f, 1.0f) *
                 std::clamp(q.clip->x + q.clip->width - x + 0.5f, 0.0f, 1.0f);
    }
    uncovered *= 1 - coverage;
  }
  return 1 - uncovered;
}

TEST(ProgressBar, TheFillCoversEveryColumnWholeWhereItsColoursMeetBetweenPixels) {
  // Sweeps and sizes that put the fill's middle stop (and its ends) between
  // two pixel edges, as the moving sweep does in most frames.
  for (const float sweep : {0.0f, 0.137f, 0.5f, 1.3f}) {
    for (const float percent : {30.0f, 41.3f, 66.6f}) {
      SCOPED_TRACE(testing::Message() << "sweep " << sweep << ", " << percent << " %");
      const auto s = bar({.percent = percent, .sweep = sweep});
      const float start = kTrack.x + sweep * percent / 100 * kTrack.width;
      const float middle = start + percent / 100 * kTrack.width / 2;
      const float right = std::min(start + percent / 100 * kTrack.width, kTrack.x + kTrack.width);
      // Away from the fill's rounded ends, every column is covered whole.
      for (float x = std::floor(start) + 10.5f; x < right - 10; x += 1) {
        EXPECT_NEAR(column_coverage(s, x), 1.0f, 1e-4) << "at x " << x << ", the middle stop at " << middle;
      }
    }
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
