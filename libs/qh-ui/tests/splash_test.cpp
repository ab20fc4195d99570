// The splash view on the headless platform: its ticker, bar, pulse and error look.
#include "qh_ui/splash.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <qh_gui/headless.hpp>
#include <qh_testkit/fake_core.hpp>

#include "qh_ui/pump.hpp"
#include "qh_ui/run.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/windows.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_core::CoreEvent;
using qh_ui::splash::SplashView;

// Starts the whole interface over a fake core with a virtual clock, so time moves only when a test
// advances it. The constructor runs until nothing is left to do, which means the splash window
// exists before the first check.
struct Splash {
  qh_gui::TestApp t;
  std::shared_ptr<qh_testkit::FakeCore> core = std::make_shared<qh_testkit::FakeCore>();

  explicit Splash(std::optional<bool> reduced = std::nullopt, std::optional<std::string> smoke = std::nullopt) {
    qh_ui::start(*t, core, std::nullopt, std::move(smoke),
                 {.reduced_motion = reduced,
                  .audio = std::make_shared<qh_gui::FakeAudio>(),
                  .boxes = std::make_shared<qh_gui::FakeMessageBoxes>()});
    t.run_until_parked();
  }
  // Valid only while the splash window is open, since the handle is dereferenced unchecked.
  qh_gui::WindowHandle window() { return *qh_ui::windows::windows(*t).splash; }
  const SplashView& view() { return t->find_window(window())->root<SplashView>()->read(); }
  void event(CoreEvent e) {
    qh_ui::apply_core_event(*t, std::move(e));
    t.run_until_parked();
  }
  // The filled segment's quads in the last frame (the track's own fill is one quad below them).
  std::vector<qh_gui::Quad> fill_quads() {
    // Fill quads are recognised by their clip, which is exactly the track's bounds; the clip must
    // stay so for this filter to find them.
    const auto track = *t->find_window(window())->element_bounds("splash-track");
    std::vector<qh_gui::Quad> out;
    for (const auto& q : t.window(window())->last_scene().quads()) {
      if (q.clip == track) out.push_back(q);
    }
    return out;
  }
};

TEST(SplashPulseAndSweep, Tables) {
  struct Case {
    // Microseconds. One pulse lasts two seconds, with the faintest and largest point halfway, so
    // three seconds reads the same as one.
    std::uint64_t us;
    float opacity, scale;
  } pulses[] = {{0, 1.0f, 1.0f}, {1'000'000, 0.8f, 1.05f}, {2'000'000, 1.0f, 1.0f}, {3'000'000, 0.8f, 1.05f}};
  for (const auto& c : pulses) {
    SCOPED_TRACE(c.us);
    const auto p = qh_ui::splash::pulse_at(c.us);
    EXPECT_NEAR(p.opacity, c.opacity, 1e-5);
    EXPECT_NEAR(p.scale, c.scale, 1e-5);
  }
  // The segment is 0.3 wide, so it starts just outside the left edge. It travels to 1.2 in 1.5 s,
  // and half the time gives the midpoint, (-0.3 + 1.2) / 2 = 0.45.
  EXPECT_NEAR(qh_ui::splash::sweep_at(0), -0.3f, 1e-6);
  EXPECT_NEAR(qh_ui::splash::sweep_at(750'000), 0.45f, 1e-5);  // ease-in-out is symmetric
  EXPECT_NEAR(qh_ui::splash::sweep_at(1'499'999), 1.2f, 1e-3);
}

TEST(SplashView, TheWindowAppearsWithItsFirstFrame) {
  Splash s;
  const auto* w = s.t.window(s.window());
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->is_visible());
  // Drawn before the window was shown, so it never appears empty.
  EXPECT_GE(w->presented_while_hidden(), 1u);
  EXPECT_TRUE(s.t->find_window(s.window())->element_bounds("splash-logo"));
}

TEST(SplashView, TickerFollowsTheStore) {
  Splash s;
  EXPECT_EQ(s.view().ticker_fps, 60u);
  const auto frames = s.t->find_window(s.window())->frame_count();
  s.t.advance_clock(1s);
  // A second at 60 frames would give 60; the bound of 55 leaves room for a few that fall outside
  // the measured span.
  EXPECT_GE(s.t->find_window(s.window())->frame_count() - frames, 55u);
  s.event(CoreEvent::SplashProgress{5, "Проверка обновлений"});
  // Once progress is known the sweep is over, and the view makes do with half the rate.
  EXPECT_EQ(s.view().ticker_fps, 30u);
  s.event(CoreEvent::SplashProgress{5, ""});  // the same percent: no restart
  EXPECT_EQ(s.view().progress.to, 0.05f);
}

TEST(SplashView, FirstProgressShrinksTheSegmentFromTheLeft) {
  Splash s;
  s.t.advance_clock(100ms);
  s.event(CoreEvent::SplashProgress{5, ""});
  // The bar starts from the width of the sweeping segment, not from zero, so it shrinks to 5 %
  // without a jump.
  EXPECT_NEAR(s.view().progress.from, 0.3f, 1e-6);
  s.t.advance_clock(150ms);
  auto mid = s.fill_quads();
  ASSERT_FALSE(mid.empty());
  const auto track = *s.t->find_window(s.window())->element_bounds("splash-track");
  // The left edge is already fixed while the width is still changing, somewhere between 15 and 90.
  EXPECT_EQ(mid[0].bounds.x, track.x);
  EXPECT_GT(mid[0].bounds.width, 0.05f * 300);
  EXPECT_LT(mid[0].bounds.width, 0.3f * 300);
  s.t.advance_clock(200ms);
  auto end = s.fill_quads();
  ASSERT_FALSE(end.empty());
  // 350 ms after the event the change has finished: 5 % of 300 is 15.
  EXPECT_NEAR(end[0].bounds.width, 15, 1e-3);
}

TEST(SplashView, ErrorLook) {
  Splash s;
  // The start-up has already asked the core for the launcher check, and this answers the waiting
  // request with a failure. Were none waiting, the assertion would stop the test here.
  ASSERT_TRUE(s.core->check_and_update_launcher_op.complete(std::unexpected(std::string("x"))));
  s.t.run_until_parked();
  // Gives the change to the error look time to finish; the text's alpha is compared with full
  // opacity below.
  s.t.advance_clock(350ms);
  const auto glyphs = s.t.window(s.window())->last_scene().glyph_runs();
  ASSERT_FALSE(glyphs.empty());
  // The run painted last is the one expected to carry the error colour.
  EXPECT_NEAR(glyphs.back().color.r, 1.0f, 1e-3);
  EXPECT_NEAR(glyphs.back().color.g, 0x6B / 255.0f, 2e-3);
  EXPECT_NEAR(glyphs.back().color.a, 1.0f, 1e-3);
  // The red stops on the fill.
  const auto fill = s.fill_quads();
  // A normal fill has two layered quads, the error fill a single one.
  ASSERT_EQ(fill.size(), 1u);
}

TEST(SplashView, ReducedMotionStandsStill) {
  Splash s(true);
  // Without a ticker nothing asks for new frames, so the bar cannot move by itself.
  EXPECT_FALSE(s.view().ticker.has_value());
  const auto before = s.fill_quads();
  s.t.advance_clock(2s);
  const auto after = s.fill_quads();
  ASSERT_FALSE(after.empty());
  const auto track = *s.t->find_window(s.window())->element_bounds("splash-track");
  EXPECT_EQ(after[0].bounds.x, track.x);
  // The segment rests at the left edge at its usual 0.3 of the track, 90 of 300.
  EXPECT_NEAR(after[0].bounds.width, 90, 1e-3);
  s.event(CoreEvent::SplashProgress{50, ""});
  // The new value is taken at once, with no animation towards it.
  EXPECT_FALSE(s.view().progress.is_running(s.t.now()));
  EXPECT_FALSE(s.view().ticker.has_value());
}

TEST(SplashView, FrozenBySplashTime) {
  // The number after the @ is the time in milliseconds at which the splash stands.
  Splash s(std::nullopt, "splash@1000");
  EXPECT_EQ(s.view().ticker_fps, 60u);
  const auto logo = *s.t->find_window(s.window())->element_bounds("splash-logo");
  // One second is the peak of the pulse, where the logo is drawn 1.05 times its size.
  EXPECT_NEAR(logo.width, 208 * 1.05f, 1e-3);
}

TEST(SplashView, LogoComposedForTheWindowsScale) {
  Splash s;
  s.t.run_until_parked();
  EXPECT_NE(s.view().logo, nullptr);
  EXPECT_EQ(s.view().logo_scale, 1.0f);
  EXPECT_EQ(s.view().logo->width(), 208);

  // On a display of twice the scale the logo is composed again, for it.
  s.t.window(s.window())->set_scale_factor(2.0f);
  s.t.run_until_parked();
  ASSERT_NE(s.view().logo, nullptr);
  EXPECT_EQ(s.view().logo_scale, 2.0f);
  EXPECT_EQ(s.view().logo->width(), 416);
  const auto logo = *s.t->find_window(s.window())->element_bounds("splash-logo");
  // The pulse may enlarge the logo by up to 5 % at this moment, hence the tolerance of 6 %.
  EXPECT_NEAR(logo.width, 208, 208 * 0.06) << "the same logical size";
}

}  // namespace

}  // namespace QH_TEST_FILE
