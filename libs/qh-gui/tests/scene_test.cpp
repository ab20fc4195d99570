// The scene as the headless platform records it: primitives, clips, opacity,
// shadow geometry, path geometry and the gradient convention.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "qh_gui/scene.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

TEST(SceneTest, ClipsNestByIntersectionAndOpacityMultiplies) {
  Scene s;
  s.push_quad({.bounds = {0, 0, 10, 10}, .background = Rgba{1, 0, 0, 1}});
  s.push_clip({10, 10, 100, 100});
  s.push_opacity(0.5f);
  s.push_clip({50, 0, 100, 100});
  s.push_opacity(0.5f);
  s.push_quad({.bounds = {0, 0, 200, 200}, .background = LinearGradient{90, {{1, 1, 1, 1}, 0}, {{0, 0, 0, 0.8f}, 1}},
               .border_color = {1, 1, 1, 1}});
  s.push_quad({.bounds = {0, 0, 20, 20}, .background = Rgba{1, 1, 1, 1}});  // wholly clipped away: dropped
  s.pop_opacity();
  s.pop_clip();
  s.push_box_shadow({20, 20, 10, 10}, {}, {.blur_radius = 2, .color = {0, 0, 0, 1}});
  s.pop_opacity();
  s.pop_clip();
  s.push_quad({.bounds = {5, 5, 1, 1}, .background = Rgba{0, 1, 0, 1}});

  const auto quads = s.quads();
  ASSERT_EQ(quads.size(), 3u);
  EXPECT_FALSE(quads[0].clip.has_value());
  EXPECT_EQ(quads[1].clip, (Bounds{50, 10, 60, 90}));
  const auto& g = std::get<LinearGradient>(quads[1].background);
  EXPECT_FLOAT_EQ(g.from.color.a, 0.25f);
  EXPECT_FLOAT_EQ(g.to.color.a, 0.2f);
  EXPECT_FLOAT_EQ(quads[1].border_color.a, 0.25f);
  EXPECT_FALSE(quads[2].clip.has_value());
  EXPECT_FLOAT_EQ(std::get<Rgba>(quads[2].background).a, 1.0f);
  ASSERT_EQ(s.shadows().size(), 1u);
  EXPECT_EQ(s.shadows()[0].clip, (Bounds{10, 10, 100, 100}));
  EXPECT_FLOAT_EQ(s.shadows()[0].color.a, 0.5f);
  // Order is painting order.
  ASSERT_EQ(s.primitives().size(), 4u);
  EXPECT_TRUE(std::holds_alternative<Shadow>(s.primitives()[2]));
  // Unbalanced pops are harmless.
  s.pop_clip();
  s.pop_opacity();
  EXPECT_FALSE(s.current_clip().has_value());
}

TEST(SceneTest, BoxShadowIsOffsetGrownBySpreadWithGrownRadii) {
  Scene s;
  s.push_box_shadow({10, 20, 100, 50}, {8, 0, 4, 100}, {.offset = {2, 6}, .blur_radius = 12, .spread = 3, .color = {0, 0, 0, 0.4f}});
  s.push_box_shadow({10, 20, 4, 4}, {}, {.spread = -3, .color = {0, 0, 0, 1}});  // shrunk to nothing
  ASSERT_EQ(s.shadows().size(), 1u);
  const Shadow sh = s.shadows()[0];
  EXPECT_EQ(sh.bounds, (Bounds{9, 23, 106, 56}));
  EXPECT_FLOAT_EQ(sh.blur_radius, 12);
  // Radii clamped to the box first (8 + 100 > 50 high), then grown; a square corner stays square.
  EXPECT_FLOAT_EQ(sh.corner_radii.top_right, 0);
  EXPECT_NEAR(sh.corner_radii.bottom_left, 100 * (50.0f / 108) + 3, 1e-3);
  EXPECT_NEAR(sh.corner_radii.top_left, 8 * (50.0f / 108) + 3, 1e-3);
  // Cut out inside the casting box, as CSS draws outer shadows.
  ASSERT_TRUE(sh.cutout.has_value());
  EXPECT_EQ(sh.cutout->bounds, (Bounds{10, 20, 100, 50}));
  EXPECT_EQ(sh.cutout->radii, (Corners{8, 0, 4, 100}).clamped_to({100, 50}));
}

TEST(SceneTest, GroupsKeepALayerOnlyWhenTheyNeedOne) {
  const Rgba red{1, 0, 0, 1};
  const auto layers = [](const Scene& s) { return s.all<LayerBegin>(); };
  struct Case {
    const char* name;
    std::function<void(Scene&)> draw;
    bool layer;
    float alpha = 1;  // of the quads when there is no layer
  };
  const Case cases[] = {
      {"one primitive at half opacity",
       [&](Scene& s) { s.push_layer(0.5f); s.push_quad({.bounds = {0, 0, 10, 10}, .background = red}); s.pop_layer(); },
       false, 0.5f},
      {"two apart",
       [&](Scene& s) {
         s.push_layer(0.5f);
         s.push_quad({.bounds = {0, 0, 10, 10}, .background = red});
         s.push_quad({.bounds = {10, 0, 10, 10}, .background = red});
         s.pop_layer();
       },
       false, 0.5f},
      {"two overlapping",
       [&](Scene& s) {
         s.push_layer(0.5f);
         s.push_quad({.bounds = {0, 0, 10, 10}, .background = red});
         s.push_quad({.bounds = {5, 5, 10, 10}, .background = red});
         s.pop_layer();
       },
       true},
      {"opaque, overlapping",
       [&](Scene& s) {
         s.push_layer(1);
         s.push_quad({.bounds = {0, 0, 10, 10}, .background = red});
         s.push_quad({.bounds = {5, 5, 10, 10}, .background = red});
         s.pop_layer();
       },
       false},
      {"moved",
       [&](Scene& s) {
         s.push_layer(1, Transform{.translate = {3, 0}});
         s.push_quad({.bounds = {0, 0, 10, 10}, .background = red});
         s.pop_layer();
       },
       true},
      {"rounded clip, content clear of the corners",
       [&](Scene& s) {
         s.push_rounded_clip({{0, 0, 100, 100}, Corners::all(10)});
         s.push_quad({.bounds = {10, 10, 80, 80}, .background = red});
         s.pop_clip();
       },
       false},
      {"rounded clip, content in a corner",
       [&](Scene& s) {
         s.push_rounded_clip({{0, 0, 100, 100}, {0, 0, 10, 0}});
         s.push_quad({.bounds = {50, 50, 80, 80}, .background = red});
         s.pop_clip();
       },
       true},
      {"rounded clip, a picture ending at the top corners, text clear of the bottom ones",
       [&](Scene& s) {
         s.push_rounded_clip({{0, 0, 100, 100}, Corners::all(10)});
         s.push_quad({.bounds = {0, 0, 100, 40}, .background = red});
         s.push_glyph_run({.font = {}, .font_size = 12, .origin = {10, 95}, .color = red, .glyphs = {{1, {0, 0}}, {2, {7, 0}}}});
         s.pop_clip();
       },
       false},
      {"rounded clip, a picture with a border at the corners",
       [&](Scene& s) {
         s.push_rounded_clip({{0, 0, 100, 100}, Corners::all(10)});
         s.push_quad({.bounds = {0, 0, 100, 40}, .background = red, .border_widths = Edges::all(1), .border_color = red});
         s.pop_clip();
       },
       true},
      {"rounded clip, a picture narrower than the two radii",
       [&](Scene& s) {
         s.push_rounded_clip({{0, 0, 100, 100}, Corners::all(10)});
         s.push_quad({.bounds = {0, 0, 15, 40}, .background = red});
         s.pop_clip();
       },
       true},
      {"rounded clip, text starting in a corner",
       [&](Scene& s) {
         s.push_rounded_clip({{0, 0, 100, 100}, Corners::all(10)});
         s.push_glyph_run({.font = {}, .font_size = 12, .origin = {2, 98}, .color = red, .glyphs = {{1, {0, 0}}}});
         s.pop_clip();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    c.draw(s);
    EXPECT_EQ(layers(s).size(), c.layer ? 1u : 0u);
    EXPECT_EQ(s.all<LayerEnd>().size(), layers(s).size());
    if (!c.layer) {
      // Without a layer the opacity goes into the primitives.
      for (const Quad& q : s.quads()) EXPECT_EQ(std::get<Rgba>(q.background).a, c.alpha);
    }
  }
  // Rounded into the corners: the picture takes the clip's radii where it
  // meets them, keeps its own square ones elsewhere.
  Scene card;
  card.push_rounded_clip({{0, 0, 100, 100}, Corners::all(10)});
  card.push_quad({.bounds = {0, 0, 100, 40}, .background = red});
  card.push_quad({.bounds = {0, 60, 100, 40}, .background = red, .corner_radii = {0, 0, 20, 0}});
  card.pop_clip();
  ASSERT_EQ(card.quads().size(), 2u);
  EXPECT_EQ(card.quads()[0].corner_radii, (Corners{10, 10, 0, 0}));
  EXPECT_EQ(card.quads()[1].corner_radii, (Corners{0, 0, 20, 10}));
  // A kept layer: its items keep their colours, the layer the opacity (times
  // any outer push_opacity) and what they cover; inside a transformed group
  // the outer clip gives way to the composited group's.
  Scene s;
  s.push_clip({0, 0, 50, 50});
  s.push_opacity(0.5f);
  s.push_layer(0.5f, Transform{.scale = 2, .origin = {5, 5}});
  s.push_quad({.bounds = {0, 0, 10, 10}, .background = red});
  s.push_quad({.bounds = {60, 5, 10, 10}, .background = red});
  EXPECT_FALSE(s.current_clip().has_value());
  s.pop_layer();
  s.pop_opacity();
  EXPECT_EQ(s.current_clip(), (Bounds{0, 0, 50, 50}));
  s.pop_clip();
  ASSERT_EQ(s.primitives().size(), 4u);
  const LayerBegin l = std::get<LayerBegin>(s.primitives()[0]);
  EXPECT_FLOAT_EQ(l.opacity, 0.25f);
  EXPECT_EQ(l.bounds, (Bounds{0, 0, 70, 15}));
  EXPECT_EQ(l.clip, (Bounds{0, 0, 50, 50}));
  EXPECT_EQ(std::get<Rgba>(s.quads()[1].background).a, 1);
  EXPECT_FALSE(s.quads()[1].clip.has_value());
  EXPECT_TRUE(std::holds_alternative<LayerEnd>(s.primitives()[3]));
  // A group with nothing in it, or nothing that shows, leaves nothing.
  Scene empty;
  empty.push_layer(0.5f, Transform{.scale = 2});
  empty.pop_layer();
  empty.push_layer(0);
  empty.push_quad({.bounds = {0, 0, 10, 10}, .background = red});
  empty.pop_layer();
  EXPECT_TRUE(empty.primitives().empty());
  // Nested: the inner group is one item of the outer one.
  Scene nested;
  nested.push_layer(0.5f);
  nested.push_layer(1, Transform{.translate = {1, 1}});
  nested.push_quad({.bounds = {0, 0, 10, 10}, .background = red});
  nested.pop_layer();
  nested.pop_layer();
  ASSERT_EQ(nested.all<LayerBegin>().size(), 1u);
  EXPECT_FLOAT_EQ(nested.all<LayerBegin>()[0].opacity, 0.5f);
}

TEST(SceneTest, CssGradientsFollowTheCssConvention) {
  const Rgba red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1};
  const Bounds box{0, 0, 200, 100};
  // 90deg: along the width; stops at 0%, 30%, 100%.
  const CssGradient three{90, {{red, 0}, {green, 0.3f}, {blue, 1}}};
  EXPECT_NEAR(three.color_at(box, {30, 50}).r, 0.5f, 1e-4);
  EXPECT_NEAR(three.color_at(box, {60, 50}).g, 1, 1e-4);
  EXPECT_NEAR(three.color_at(box, {130, 50}).b, 0.5f, 1e-4);
  // 135deg on 200 × 100: the gradient line is 200·sin + 100·|cos| long.
  const CssGradient diagonal{135, {{red, 0}, {blue, 1}}};
  const float line = 150 * std::numbers::sqrt2_v<float>;
  const float t = ((150 - 100) * std::sin(2.35619449f) - (80 - 50) * std::cos(2.35619449f)) / line + 0.5f;
  EXPECT_NEAR(diagonal.color_at(box, {150, 80}).b, t, 1e-4);
  EXPECT_NEAR(diagonal.color_at(box, {0, 0}).r, 1, 1e-4);  // the corner is the start
  // A position before an earlier one counts as it: a hard step.
  const CssGradient step{90, {{red, 0.5f}, {blue, 0.2f}}};
  EXPECT_EQ(step.drawn_stops()[1].position, 0.5f);
  EXPECT_NEAR(step.color_at(box, {99, 50}).r, 1, 1e-4);
  EXPECT_NEAR(step.color_at(box, {101, 50}).b, 1, 1e-4);
  // Too many stops are resampled evenly to as many as are drawn.
  CssGradient many{90, {}};
  for (int i = 0; i <= 10; ++i) many.stops.push_back({i % 2 == 0 ? red : blue, static_cast<float>(i) / 10});
  const auto drawn = many.drawn_stops();
  ASSERT_EQ(drawn.size(), CssGradient::kMaxStops);
  EXPECT_EQ(drawn.front().position, 0);
  EXPECT_EQ(drawn.back().position, 1);
  EXPECT_EQ(drawn.back().color, red);
}

TEST(SceneTest, CornersClampLikeCss) {
  EXPECT_EQ(Corners::all(9999).clamped_to({100, 40}), Corners::all(20));
  EXPECT_EQ((Corners{10, 10, 10, 10}).clamped_to({100, 40}), Corners::all(10));
  EXPECT_EQ((Corners{-5, 0, 0, 0}).clamped_to({10, 10}), Corners::all(0));
}

TEST(SceneTest, ArcsFlattenOntoTheirCircleWithSizeAndSweep) {
  struct Case {
    ArcSize size;
    ArcSweep sweep;
    float center_y;  // of the circle through (0,0) and (20,0) with radius 20
    bool goes_up;    // y < 0 in the middle of the arc
  };
  const float cy = std::sqrt(400.0f - 100.0f);
  for (const Case c : {Case{ArcSize::Small, ArcSweep::Clockwise, cy, true},
                       Case{ArcSize::Small, ArcSweep::CounterClockwise, -cy, false},
                       Case{ArcSize::Large, ArcSweep::Clockwise, -cy, true},
                       Case{ArcSize::Large, ArcSweep::CounterClockwise, cy, false}}) {
    Path p;
    p.move_to({0, 0}).arc_to({20, 0}, 20, c.size, c.sweep);
    const auto contours = p.flatten(0.05f);
    ASSERT_EQ(contours.size(), 1u);
    const auto& pts = contours[0];
    ASSERT_GT(pts.size(), 4u);
    EXPECT_EQ(pts.back(), (Point{20, 0}));
    for (const Point& q : pts) EXPECT_NEAR(std::hypot(q.x - 10, q.y - c.center_y), 20, 0.01f);
    const Point mid = pts[pts.size() / 2];
    EXPECT_EQ(mid.y < 0, c.goes_up);
    // A large arc is longer than a semicircle; a small one shorter.
    EXPECT_EQ(std::fabs(mid.y) > 20, c.size == ArcSize::Large);
  }
  // A radius too small to reach is scaled up to a semicircle.
  Path half;
  half.move_to({0, 0}).arc_to({20, 0}, 1, ArcSize::Small, ArcSweep::Clockwise).close();
  EXPECT_NEAR(half.bounds().height, 10, 0.05f);
  EXPECT_NEAR(half.bounds().y, -10, 0.05f);
  // Contours: each move starts one, close returns to the start.
  Path two;
  two.move_to({0, 0}).line_to({10, 0}).line_to({10, 10}).close().line_to({0, 10}).line_to({5, 20});
  EXPECT_EQ(two.flatten(0.1f).size(), 2u);
}

TEST(SceneTest, GradientFollowsTheFrameworkConvention) {
  const Rgba black{0, 0, 0, 1};
  const Rgba white{1, 1, 1, 1};
  const Bounds box{0, 0, 200, 100};
  // 90 degrees: left to right across the width.
  const LinearGradient right{90, {black, 0}, {white, 1}};
  EXPECT_NEAR(right.color_at(box, {50, 10}).r, 0.25f, 1e-4);
  EXPECT_NEAR(right.color_at(box, {150, 90}).r, 0.75f, 1e-4);
  // 180 degrees: top to bottom; positions beyond 0..1 stretch it.
  const LinearGradient down{180, {black, -0.5f}, {white, 1.5f}};
  EXPECT_NEAR(down.color_at(box, {10, 50}).r, 0.5f, 1e-4);
  EXPECT_NEAR(down.color_at(box, {10, 0}).r, 0.25f, 1e-4);
  // Interpolated premultiplied: a transparent end keeps the other's colour.
  const LinearGradient fade{90, {{1, 0, 0, 1}, 0}, {{0, 0, 1, 0}, 1}};
  const Rgba mid = fade.color_at(box, {100, 50});
  EXPECT_NEAR(mid.r, 1, 1e-4);
  EXPECT_NEAR(mid.a, 0.5f, 1e-4);
}

TEST(SceneTest, ImagesPremultiplyAndHslaConverts) {
  const std::uint8_t px[] = {200, 100, 50, 128, 10, 20, 30, 0};
  const auto img = RenderImage::from_rgba(2, 1, px);
  EXPECT_EQ(img->format(), RenderImage::Format::Rgba8Premultiplied);
  EXPECT_EQ(img->pixels()[0], 100);
  EXPECT_EQ(img->pixels()[3], 128);
  EXPECT_EQ(img->pixels()[4], 0);
  EXPECT_NE(img->id(), RenderImage::from_alpha(1, 1, {255})->id());
  EXPECT_EQ(RenderImage::from_alpha(2, 2, {})->pixels().size(), 4u);  // short data padded
  const Rgba orange = to_rgba(Hsla{24.6f / 360, 0.95f, 0.53f, 1});
  EXPECT_NEAR(orange.r, 0.9765f, 0.01f);
  EXPECT_NEAR(orange.g, 0.451f, 0.01f);
  EXPECT_NEAR(orange.b, 0.0835f, 0.01f);
  EXPECT_EQ(to_rgba(Hsla{0, 0, 1, 0.5f}), (Rgba{1, 1, 1, 0.5f}));
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
