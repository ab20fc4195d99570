// The progress bar's fill, glow and highlight, and gradient spans.
#include "qh_ui/modals/progress_paint.hpp"

#include <gtest/gtest.h>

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
      if (const auto* g = std::get_if<qh_gui::LinearGradient>(&q.background)) {
        out.push_back(g->from.color);
        out.push_back(g->to.color);
      }
    }
    return out;
  };
  const auto n = colors(normal);
  ASSERT_EQ(n.size(), 4u);  // #f97316 → #fb923c → #fbbf24
  EXPECT_EQ(n[0], qh_ui::widgets::to_rgba(Color::hex(0xF97316)));
  EXPECT_EQ(n[1], qh_ui::widgets::to_rgba(Color::hex(0xFB923C)));
  EXPECT_EQ(n[3], qh_ui::widgets::to_rgba(Color::hex(0xFBBF24)));
  const auto e = colors(error);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], qh_ui::widgets::to_rgba(Color::hex(0xEF4444)));
  EXPECT_EQ(e[1], qh_ui::widgets::to_rgba(Color::hex(0xDC2626)));
  EXPECT_EQ(normal.shadows()[0].color, error.shadows()[0].color);
  EXPECT_EQ(error.shadows()[0].color, qh_ui::widgets::to_box_shadow({0, 0, 12, 0, Color::hex(0xF97316, 0.5f)}).color);
}

TEST(ProgressBar, ShimmerTravelsOverTheWholeTrack) {
  // The brightest point is the boundary between the two visible slices.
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
    ASSERT_FALSE(quads.empty());
    for (const auto& q : quads) EXPECT_EQ(q.bounds, kTrack);  // painted over the unfilled track
    bool found = false;
    for (const auto& q : quads) {
      const auto* g = std::get_if<qh_gui::LinearGradient>(&q.background);
      ASSERT_NE(g, nullptr);
      const float at_brightest = std::abs(g->from.color.a - 0.4f) < 1e-3 ? g->from.position : g->to.position;
      found = found || std::abs(kTrack.x + at_brightest * kTrack.width - c.brightest) < 1e-2;
    }
    EXPECT_TRUE(found);
  }
}

TEST(GradientSpan, SlicesAndDegenerateInput) {
  const qh_gui::Bounds b{10, 20, 100, 10};
  const std::vector<GradientStop> two{{Color::hex(0x112233), 0}, {Color::hex(0x445566), 1}};
  const std::vector<GradientStop> same{{Color::hex(0x112233), 0}, {Color::hex(0x112233), 1}};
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
      {"span inside: solid, gradient, solid", two, b, 30, 80, 3},
      {"span over the bar: the solid ends are clipped away", two, b, 0, 200, 1},
      {"equal neighbours are painted solid", same, b, 30, 80, 3},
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
  // The inner slice: positions relative to the whole bar; the end slices reach 1 px past the bar.
  qh_gui::Scene s;
  qh_ui::modals::progress::paint_gradient_span(s, b, {}, two, 30, 80, 10, 110);
  const auto q = s.quads();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0].clip, (qh_gui::Bounds{9, 19, 21, 12}));
  EXPECT_EQ(q[1].clip, (qh_gui::Bounds{30, 19, 50, 12}));
  EXPECT_EQ(q[2].clip, (qh_gui::Bounds{80, 19, 31, 12}));
  const auto& g = std::get<qh_gui::LinearGradient>(q[1].background);
  EXPECT_NEAR(g.from.position, 0.2f, 1e-4);
  EXPECT_NEAR(g.to.position, 0.7f, 1e-4);
  EXPECT_EQ(q[0].background, qh_gui::Background{qh_ui::widgets::to_rgba(Color::hex(0x112233))});
  EXPECT_EQ(q[2].background, qh_gui::Background{qh_ui::widgets::to_rgba(Color::hex(0x445566))});
}

}  // namespace

}  // namespace QH_TEST_FILE
