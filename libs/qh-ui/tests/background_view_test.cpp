// The main window's background: the clock's key 0, where the glow lies, the
// dots and snowflakes at given running times, and reduced motion.
#include "qh_ui/views/background.hpp"

#include <chrono>

#include "view_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_ui::state::background::BackgroundStore;
using qh_ui::state::background::Dot;
using qh_ui::state::background::GlowMotion;
using qh_ui::state::background::GlowPose;
using qh_ui::state::background::Snowflake;
using qh_ui::views::background::BackgroundView;
using App = qh_ui::testing::ViewApp<BackgroundView>;
using Ctx = qh_gui::Context<BackgroundStore>;

// The frame rate asked for under key 0, or none while the key is absent.
std::optional<std::uint32_t> key0(App& a) { return a.clock_rate(0); }

// Replaces the store's particles, so a test does not depend on what the store holds by itself. The
// store keeps each list behind a shared pointer to const, so a new list is swapped in whole.
void set_particles(App& a, std::vector<Dot> dots, std::vector<Snowflake> flakes) {
  a.with(a.stores().background, [&](BackgroundStore& s, Ctx&) {
    s.dots = std::make_shared<const std::vector<Dot>>(std::move(dots));
    s.snowflakes = std::make_shared<const std::vector<Snowflake>>(std::move(flakes));
  });
}

const Snowflake kFlake{{4, 0.5f, 10, 5, 20, 0.8f}};  // size, x, period, delay, drift, alpha

TEST(BackgroundClock, KeyZeroFollowsTheGlowAndTheSeason) {
  struct Case {
    const char* name;
    bool winter;
    bool reduced;
    bool inactive;
    std::optional<std::uint32_t> rate;
  } cases[] = {
      {"winter: 60 frames a second for the snow", true, false, false, 60},
      {"no snow: 30", false, false, false, 30},
      {"reduced motion: the glow fades in once, no key", true, true, false, std::nullopt},
      {"window inactive: the glow is stopped, no key", true, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    App a({.reduced_motion = c.reduced});
    // Flakes in the store are what makes it winter here: with one the rate is 60, with an empty
    // list 30. The list is set before open(), after which the rate is read.
    set_particles(a, {}, c.winter ? std::vector<Snowflake>{kFlake} : std::vector<Snowflake>{});
    a.with(a.stores().background, [&](BackgroundStore& s, Ctx& cx) { s.set_window_inactive(c.inactive, cx); });
    // Opening the window is what marks the main view ready, and with that the glow may start.
    EXPECT_FALSE(a.stores().background.read().main_view_ready);
    a.open();
    EXPECT_TRUE(a.stores().background.read().main_view_ready);
    EXPECT_EQ(key0(a), c.rate);
    if (c.rate) {
      // Stopping the glow removes the key at once; starting it again asks anew.
      a.with(a.stores().background, [](BackgroundStore& s, Ctx& cx) { s.set_launcher_hidden(true, cx); });
      EXPECT_EQ(key0(a), std::nullopt);
      a.with(a.stores().background, [](BackgroundStore& s, Ctx& cx) { s.set_launcher_hidden(false, cx); });
      EXPECT_EQ(key0(a), c.rate);
    }
  }
}

TEST(BackgroundGlow, BaseGrowsWithTheWidthUpToItsCap) {
  struct Case {
    // Six tenths of the width, at most 820: 1000 gives 600, and 1366.7 gives 820.02, just over the
    // cap.
    float width;
    float base;
  } cases[] = {{1000, 600}, {1200, 720}, {1366.7f, 820}, {2000, 820}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const GlowPose pose{50, 20, 1.2f, 0.5f};
    const auto box = qh_ui::views::background::glow_box(pose, {c.width, 700});
    // The side is scale × (base + 288): at width 1000 that is 1.2 × 888 = 1065.6, with the centre
    // at x 500 + 300 = 800.
    EXPECT_NEAR(box.width, 1.2f * (c.base + 288), 1e-3);
    EXPECT_FLOAT_EQ(box.width, box.height);
    // The centre lies at x %, y %, shifted right and down by half the base.
    EXPECT_NEAR(box.x + box.width / 2, 0.5f * c.width + c.base / 2, 1e-3);
    EXPECT_NEAR(box.y + box.height / 2, 0.2f * 700 + c.base / 2, 1e-3);
  }
}

TEST(BackgroundGlow, DrawnWherePoseAndViewportPutIt) {
  for (float width : {1000.0f, 1366.7f}) {
    SCOPED_TRACE(width);
    App a({.size = {width, 700}});
    a.open();
    EXPECT_FALSE(a.bounds("background-glow")) << "a new cycle starts at opacity 0";
    a.advance(3s);
    a.draw_now();
    // glow_at may move the motion on to a new cycle, so it gets a copy and the store's own glow
    // stays as it is.
    GlowMotion copy = a.stores().background.read().glow;
    const GlowPose pose = BackgroundStore::glow_at(copy, a.t.now());
    ASSERT_GT(pose.opacity, 0);
    const auto drawn = a.bounds("background-glow");
    ASSERT_TRUE(drawn);
    const auto expected = qh_ui::views::background::glow_box(pose, a.win().viewport_size());
    EXPECT_NEAR(drawn->x, expected.x, 1e-2);
    EXPECT_NEAR(drawn->y, expected.y, 1e-2);
    EXPECT_NEAR(drawn->width, expected.width, 1e-2);
    // Works the width out without glow_box, so that an error in that function cannot hide on both
    // sides of the comparison.
    const float base = width < 1366 ? 600 : 820;
    EXPECT_NEAR(drawn->width, pose.scale * (base + 288), 1e-2);
    const auto sprites = a.scene().all<qh_gui::ImageSprite>();
    ASSERT_FALSE(sprites.empty());
    EXPECT_NEAR(sprites.front().opacity, pose.opacity, 1e-4);
  }
}

TEST(BackgroundParticles, DotsAndSnowAtGivenTimes) {
  const qh_gui::Bounds canvas{10, 20, 1000, 700};
  const std::vector<Dot> dots{{0.5f, 0.25f, 0.3f}};
  // The fall's progress is (seconds - 5) / 10, repeating: 6 s and 16 s both give 0.1, so x is 500
  // + 20 × 0.1 = 502 and y is 730 × 0.1 - 20 = 53. Both are relative to the canvas, whose corner
  // at 10, 20 is added in the checks.
  struct Case {
    const char* name;
    float seconds;
    bool drawn;
    float x, y, alpha;
  } cases[] = {
      {"before its delay: 10 px above the top, its own alpha", 2, true, 500, -10, 0.8f},
      {"start of a fall: alpha 0, not drawn", 5, false, 0, 0, 0},
      {"a tenth in: fully faded in", 6, true, 502, 730 * 0.1f - 20, 0.9f},
      {"half way", 10, true, 510, 730 * 0.5f - 20, 0.85f},
      {"fading out", 14.5f, true, 519, 730 * 0.95f - 20, 0.4f},
      {"the fall repeats", 16, true, 502, 730 * 0.1f - 20, 0.9f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qh_gui::Scene scene;
    qh_ui::views::background::paint_particles(scene, canvas, dots, {kFlake}, c.seconds);
    const auto quads = scene.quads();
    // The dot is drawn at each time, so an undrawn flake leaves one quad. The dot's place is its
    // share of the canvas plus the corner: 10 + 0.5 × 1000 = 510 and 20 + 0.25 × 700 = 195.
    ASSERT_EQ(quads.size(), c.drawn ? 2u : 1u);
    EXPECT_EQ(quads[0].bounds, (qh_gui::Bounds{510, 195, 2, 2}));
    EXPECT_EQ(quads[0].corner_radii, qh_gui::Corners::all(1));
    EXPECT_FLOAT_EQ(std::get<qh_gui::Rgba>(quads[0].background).a, 0.3f);
    if (!c.drawn) continue;
    const auto& flake = quads[1];
    EXPECT_NEAR(flake.bounds.x, 10 + c.x, 1e-3);
    EXPECT_NEAR(flake.bounds.y, 20 + c.y, 1e-3);
    EXPECT_EQ(flake.bounds.width, 4);
    EXPECT_EQ(flake.corner_radii, qh_gui::Corners::all(2));
    EXPECT_NEAR(std::get<qh_gui::Rgba>(flake.background).a, c.alpha, 1e-5);
    // The glow: the wider, fainter shadow under the narrower one, both faded with the flake.
    const auto shadows = scene.shadows();
    ASSERT_EQ(shadows.size(), 2u);
    EXPECT_FLOAT_EQ(shadows[0].blur_radius, 5);
    // At flake alpha 0.9 the two shadows have 0.36 and 0.63.
    EXPECT_NEAR(shadows[0].color.a, 0.4f * c.alpha, 1e-5);
    EXPECT_FLOAT_EQ(shadows[1].blur_radius, 3);
    EXPECT_NEAR(shadows[1].color.a, 0.7f * c.alpha, 1e-5);
  }
}

TEST(BackgroundParticles, TimeIsTheRunningTimeAndStandsStillWhileStopped) {
  App a;
  set_particles(a, {}, {kFlake});
  a.open();
  // Finds the flake by its width of 4 px, the size in kFlake; the list of dots is empty in this
  // test. Gives none when no flake is drawn.
  auto flake_y = [&] {
    for (const auto& q : a.scene().quads()) {
      if (q.bounds.width == 4) return std::optional<float>(q.bounds.y);
    }
    return std::optional<float>();
  };
  // One second past the flake's delay of 5 s, a tenth of its fall.
  a.advance(6s);
  a.draw_now();
  ASSERT_TRUE(flake_y());
  EXPECT_NEAR(*flake_y(), 730 * 0.1f - 20, 1e-2);
  a.with(a.stores().background, [](BackgroundStore& s, Ctx& cx) { s.set_window_inactive(true, cx); });
  const auto frames = a.win().frame_count();
  a.advance(4s);
  EXPECT_EQ(a.win().frame_count(), frames) << "a stopped glow draws no frames";
  EXPECT_FALSE(a.bounds("background-glow"));
  a.with(a.stores().background, [](BackgroundStore& s, Ctx& cx) { s.set_window_inactive(false, cx); });
  // 6 s before the stop plus these 4 s make 10 s, half way down. Counting the stopped time as well
  // would give 14 s and a progress of 0.9.
  a.advance(4s);
  a.draw_now();
  EXPECT_NEAR(*flake_y(), 730 * 0.5f - 20, 1e-2) << "10 s of running time, not 14";
}

TEST(BackgroundReducedMotion, TheGlowStandsAndFadesInWithoutParticles) {
  App a({.reduced_motion = true});
  a.open();
  EXPECT_FALSE(a.bounds("background-particles"));
  // Half way through the 800 ms fade. The loose bounds ask only that the opacity is on its way,
  // not which curve it follows.
  a.advance(400ms);
  a.draw_now();
  const auto mid = a.scene().all<qh_gui::ImageSprite>();
  ASSERT_EQ(mid.size(), 1u);
  EXPECT_GT(mid[0].opacity, 0.1f);
  EXPECT_LT(mid[0].opacity, 0.4f);
  a.advance(500ms);
  a.draw_now();
  const auto glow = a.bounds("background-glow");
  ASSERT_TRUE(glow);
  // x 20 %, y 15 %, scale 1 at 1000 × 700: base 600, side 888.
  EXPECT_NEAR(glow->width, 888, 1e-3);
  // That is x = 56, and y = -39 below, so the top of the glow lies above the window's edge.
  EXPECT_NEAR(glow->x, 200 + 300 - 444, 1e-3);
  EXPECT_NEAR(glow->y, 105 + 300 - 444, 1e-3);
  EXPECT_NEAR(a.scene().all<qh_gui::ImageSprite>()[0].opacity, 0.4f, 1e-6);
  const auto frames = a.win().frame_count();
  a.advance(5s);
  EXPECT_EQ(a.win().frame_count(), frames) << "no frames once the fade has ended";
}

}  // namespace

}  // namespace QH_TEST_FILE
