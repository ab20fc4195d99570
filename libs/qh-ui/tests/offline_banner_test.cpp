// The offline banner: the ring's paths and colours, the countdown (a jump,
// then 1 s sweeps, a ticker only while sweeping), the card pinned or unfolded
// by hovering, and leaving offline mode.
#include "qh_ui/views/offline_banner.hpp"

#include <chrono>
#include <numbers>

#include "qh_ui/widgets/color.hpp"
#include "view_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_gui::ArcSize;
using qh_gui::ArcSweep;
using qh_gui::Path;
using qh_gui::Point;
using qh_ui::state::offline::OfflineStore;
using qh_ui::views::offline_banner::OfflineBannerView;
using App = qh_ui::testing::ViewApp<OfflineBannerView>;
using Ctx = qh_gui::Context<OfflineStore>;
using Verb = Path::Verb;

// Centre of a 22-unit square, the size the ring's radius of 9 and half stroke of 1.25 are given
// for; other badge sizes scale from it.
const Point kCentre{11, 11};

Path::Command move(Point p) { return {Verb::Move, p}; }
Path::Command arc(Point p, float r, ArcSize size, ArcSweep sweep) { return {Verb::Arc, p, r, size, sweep}; }
Path::Command close() { return {Verb::Close}; }

// The size check returns early from this helper, so the loop cannot index past a shorter path.
// Points get a tolerance because some come from sine and cosine.
void expect_commands(const Path& path, const std::vector<Path::Command>& want) {
  const auto& got = path.commands();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].verb, want[i].verb);
    EXPECT_NEAR(got[i].to.x, want[i].to.x, 1e-4);
    EXPECT_NEAR(got[i].to.y, want[i].to.y, 1e-4);
    EXPECT_FLOAT_EQ(got[i].radius, want[i].radius);
    EXPECT_EQ(got[i].size, want[i].size);
    EXPECT_EQ(got[i].sweep, want[i].sweep);
  }
}

// An arc is given by its end point, so a full circle cannot be a single arc and is split into
// halves. The radii are 9 + 1.25 = 10.25 and 9 - 1.25 = 7.75. Both circles run clockwise, so the
// hole appears under the even-odd rule but not under non-zero.
TEST(OfflineRing, FullRingIsTwoCirclesOfHalfArcs) {
  const auto S = ArcSize::Small;
  const auto cw = ArcSweep::Clockwise;
  expect_commands(qh_ui::views::offline_banner::ring_path(kCentre, 9, 1.25f),
                  {move({11, 21.25f}), arc({11, 0.75f}, 10.25f, S, cw), arc({11, 21.25f}, 10.25f, S, cw), close(),
                   move({11, 18.75f}), arc({11, 3.25f}, 7.75f, S, cw), arc({11, 18.75f}, 7.75f, S, cw), close()});
}

// The outline follows the outer edge clockwise from the bottom, rounds the end with a 1.25 arc,
// returns counter-clockwise along the inner edge and rounds the start.
TEST(OfflineRing, ColouredPartFromTheBottomClockwiseWithRoundEnds) {
  const auto S = ArcSize::Small;
  const auto L = ArcSize::Large;
  const auto cw = ArcSweep::Clockwise;
  const auto ccw = ArcSweep::CounterClockwise;
  // A quarter ends at x = 11 - 10.25 = 0.75, and three quarters needs the large-arc flag because
  // it spans more than half a turn. At 0.001 the arc is about 0.06 long against a stroke of 2.5,
  // so a dot replaces it, centred halfway along: half of 2π × 0.001 is the π × 0.001 in the
  // expected points.
  struct Case {
    const char* name;
    float fraction;
    std::vector<Path::Command> commands;
  } cases[] = {
      {"a quarter: to the left side", 0.25f,
       {move({11, 21.25f}), arc({0.75f, 11}, 10.25f, S, cw), arc({3.25f, 11}, 1.25f, S, cw),
        arc({11, 18.75f}, 7.75f, S, ccw), arc({11, 21.25f}, 1.25f, S, cw), close()}},
      {"three quarters: the large arcs, to the right side", 0.75f,
       {move({11, 21.25f}), arc({21.25f, 11}, 10.25f, L, cw), arc({18.75f, 11}, 1.25f, S, cw),
        arc({11, 18.75f}, 7.75f, L, ccw), arc({11, 21.25f}, 1.25f, S, cw), close()}},
      {"a sliver: a dot of the stroke's width", 0.001f,
       {move({11 - 9 * std::sin(std::numbers::pi_v<float> * 0.001f), 11 + 9 * std::cos(std::numbers::pi_v<float> * 0.001f) + 1.25f}),
        arc({11 - 9 * std::sin(std::numbers::pi_v<float> * 0.001f), 11 + 9 * std::cos(std::numbers::pi_v<float> * 0.001f) - 1.25f},
            1.25f, S, cw),
        arc({11 - 9 * std::sin(std::numbers::pi_v<float> * 0.001f), 11 + 9 * std::cos(std::numbers::pi_v<float> * 0.001f) + 1.25f},
            1.25f, S, cw),
        close()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_commands(qh_ui::views::offline_banner::ring_arc_path(kCentre, 9, 1.25f, c.fraction), c.commands);
  }
}

// Covers both cut-offs. Near 0 the coloured part is left out, and near 1 it becomes the two-circle
// ring, which needs even-odd for its hole; in between it is a single outline filled by non-zero.
TEST(OfflineRing, TrackAndFillColours) {
  const qh_gui::Rgba track{0xEF / 255.0f, 0x44 / 255.0f, 0x44 / 255.0f, 0.22f};
  const qh_gui::Rgba fill = qh_ui::widgets::to_rgba(qh_ui::widgets::Color::hex(0xF87171));
  struct Case {
    const char* name;
    float fraction;
    std::size_t paths;
    qh_gui::FillRule fill_rule;
  } cases[] = {
      {"0: the track alone", 0, 1, qh_gui::FillRule::EvenOdd},
      {"below 0.0001: the track alone", 0.00005f, 1, qh_gui::FillRule::EvenOdd},
      {"half", 0.5f, 2, qh_gui::FillRule::NonZero},
      {"0.9999 and more: the whole ring", 0.99995f, 2, qh_gui::FillRule::EvenOdd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scene per case, so the path count starts from zero.
    qh_gui::Scene scene;
    // A 20 px badge: u = 20 / 22.
    qh_ui::views::offline_banner::paint_countdown_ring(scene, {100, 50, 20, 20}, c.fraction);
    const auto paths = scene.all<qh_gui::PathFill>();
    ASSERT_EQ(paths.size(), c.paths);
    EXPECT_EQ(paths[0].rule, qh_gui::FillRule::EvenOdd);
    EXPECT_NEAR(paths[0].color.a, track.a, 1e-6);
    EXPECT_NEAR(paths[0].color.r, track.r, 1e-6);
    const auto& outer = paths[0].path.commands()[0];
    // The first command starts at the bottom of the outer circle: the badge's centre is at y = 50
    // + 10 = 60, and 10.25 × 20 / 22 is about 9.32, giving 69.32.
    EXPECT_NEAR(outer.to.y, 60 + (9 + 1.25f) * 20 / 22, 1e-4);
    if (c.paths == 2) {
      EXPECT_EQ(paths[1].color, fill);
      EXPECT_EQ(paths[1].rule, c.fill_rule);
    }
  }
}

struct Banner : App {
  Banner(qh_ui::testing::ViewOptions o = {}) : App(o) {}
  // Puts the store offline and starts its count. The ring shows seconds divided by interval, so 3
  // of 30 is 0.1.
  void go_offline(std::uint32_t seconds, std::uint32_t interval) {
    with(stores().offline, [&](OfflineStore& s, Ctx& cx) {
      s.offline = true;
      s.start_countdown(seconds, interval, cx);
    });
  }
  // Evaluates the sweep at the virtual clock's present time, so a value in mid-sweep can be read
  // without waiting for a frame.
  float shown() { return read().countdown.value_at(t.now()); }
};

// Follows one count from 3 to 0. Each tick of the store starts a one-second sweep towards the new
// fraction, so the ring trails the digits and reaches 0 a second after the count does.
TEST(OfflineCountdown, JumpsThenSweepsEachSecondWithATickerOnlyWhileSweeping) {
  Banner a;
  a.open();
  EXPECT_FALSE(a.bounds("offline-banner"));
  a.go_offline(3, 30);
  ASSERT_TRUE(a.bounds("offline-banner"));
  EXPECT_TRUE(a.bounds("offline-seconds"));
  EXPECT_FLOAT_EQ(a.shown(), 0.1f) << "the first value is shown at once";
  EXPECT_FALSE(a.read().ticker);

  a.advance(1s);  // 2 left
  EXPECT_TRUE(a.read().ticker);
  EXPECT_NEAR(a.read().countdown.from, 0.1f, 1e-6);
  EXPECT_NEAR(a.read().countdown.to, 2.0f / 30, 1e-6);
  auto frames = a.win().frame_count();
  a.advance(500ms);
  // Half a second at 60 frames a second is 30; one fewer is accepted for a frame falling on the
  // edge of the interval.
  EXPECT_GE(a.win().frame_count() - frames, 29u) << "60 frames a second while sweeping";
  // Halfway from 3/30 to 2/30, which is about 0.0833.
  EXPECT_NEAR(a.shown(), 0.1f - 0.5f / 30, 1e-5) << "linear";
  a.advance(500ms);  // 1 left: the next sweep follows without a gap
  EXPECT_TRUE(a.read().ticker);
  a.advance(1s);  // 0 left: the store's count ends
  EXPECT_EQ(a.stores().offline.read().seconds_left, 0u);
  // The last sweep starts when the count reaches 0 and takes 1 s; the extra 100 ms carries the
  // clock past its end.
  a.advance(1100ms);
  EXPECT_FALSE(a.read().ticker) << "the sweep to 0 has ended";
  EXPECT_FLOAT_EQ(a.shown(), 0);
  frames = a.win().frame_count();
  a.advance(3s);
  EXPECT_EQ(a.win().frame_count(), frames) << "no frames while nothing moves";
}

TEST(OfflineCountdown, ReducedMotionJumpsWithoutATicker) {
  Banner a({.reduced_motion = true});
  a.open();
  a.go_offline(30, 30);
  a.advance(1s);
  EXPECT_FALSE(a.read().ticker);
  // A sweep would only be starting at this moment and still show 1, so 29/30 proves the jump.
  EXPECT_FLOAT_EQ(a.shown(), 29.0f / 30);
}

TEST(OfflineCountdown, LeavingOfflineModeResets) {
  Banner a;
  a.open();
  a.go_offline(30, 30);
  // Stops halfway through the first sweep, so there is a live ticker for going online to remove.
  a.advance(1500ms);
  EXPECT_TRUE(a.read().ticker);
  a.with(a.stores().offline, [](OfflineStore& s, Ctx& cx) { s.go_online(cx); });
  EXPECT_FALSE(a.bounds("offline-banner"));
  EXPECT_FALSE(a.read().started);
  EXPECT_FALSE(a.read().ticker);
  a.go_offline(12, 30);
  // 12/30 = 0.4. Had the old state survived, the ring would sweep down from about 0.98 instead.
  EXPECT_FLOAT_EQ(a.shown(), 0.4f) << "a new offline period jumps again";
  EXPECT_FALSE(a.read().ticker);
}

// Sets the offline flag without starting a count, so the banner must cope with having no seconds
// to show.
TEST(OfflineCountdown, NoCountYetShowsNoDigitsAndAFullRing) {
  Banner a;
  a.open();
  a.with(a.stores().offline, [](OfflineStore& s, Ctx& cx) {
    s.offline = true;
    cx.notify();
  });
  ASSERT_TRUE(a.bounds("offline-banner"));
  EXPECT_FALSE(a.bounds("offline-seconds"));
  EXPECT_FLOAT_EQ(a.shown(), 1.0f);
}

TEST(OfflineCard, PinnedWhileReconnectingElseUnfoldedByHover) {
  Banner a;
  a.open();
  a.go_offline(30, 30);
  EXPECT_FALSE(a.bounds("offline-details"));
  const auto pill = *a.bounds("offline-banner");
  EXPECT_NEAR(pill.y, 1, 1e-3);
  EXPECT_NEAR(pill.height, 26, 1e-3);
  EXPECT_NEAR(pill.x + pill.width / 2, 500, 0.5);

  a.t.simulate_mouse_move(a.window, {pill.x + 10, pill.y + 10});
  // Stops partway through the unfolding; the explicit draw brings the layout up to this instant
  // before the bounds are read.
  a.advance(110ms);
  a.draw_now();
  auto card = a.bounds("offline-details");
  ASSERT_TRUE(card);
  EXPECT_GT(card->y, 25);
  // The card slides down from above its resting place at 33, which is 6 px below the pill's bottom
  // edge at 1 + 26 = 27.
  EXPECT_LT(card->y, 33);
  a.advance(200ms);
  EXPECT_NEAR(a.bounds("offline-details")->y, 33, 1e-3);
  EXPECT_NEAR(a.bounds("offline-details")->width, 430, 1e-3);
  a.t.simulate_mouse_move(a.window, {10, 600});
  a.advance(300ms);
  EXPECT_FALSE(a.bounds("offline-details")) << "folded away once the hover value is 0";

  // The pointer is still away from the banner, so hovering cannot explain the card. It must also
  // be at its final position with no time passing.
  a.with(a.stores().offline, [](OfflineStore& s, Ctx& cx) {
    s.reconnecting = true;
    cx.notify();
  });
  card = a.bounds("offline-details");
  ASSERT_TRUE(card) << "pinned without hovering";
  EXPECT_NEAR(card->y, 33, 1e-3);
}

}  // namespace

}  // namespace QH_TEST_FILE
