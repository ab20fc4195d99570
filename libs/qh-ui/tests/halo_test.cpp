// The status halo: its pulse at 0, 1 and 2 s over a dot the test anchors, the
// clock's key 1 following the status store, and the dot anchor.
#include "qh_ui/views/halo.hpp"

#include <chrono>

#include "view_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_ui::state::status::ServerState;
using qh_ui::state::status::StatusStore;
using qh_ui::views::halo::DotAnchor;
using qh_ui::views::halo::HaloView;
using App = qh_ui::testing::ViewApp<HaloView>;
using Ctx = qh_gui::Context<StatusStore>;

// Its centre is (304, 404), the point the glow is measured against.
const qh_gui::Bounds kDot{300, 400, 8, 8};

// The rate at which the clock ticks for key 1, or nothing when it doesn't tick for that key.
std::optional<std::uint32_t> key1(App& a) { return a.clock_rate(1); }

// The halo reacts to the store's notification, so a changed field without notify() would go
// unseen.
void set_server(App& a, ServerState server) {
  a.with(a.stores().status, [&](StatusStore& s, Ctx& cx) {
    s.server = server;
    cx.notify();
  });
}

void set_active(App& a, bool active) {
  a.with(a.stores().status, [&](StatusStore& s, Ctx& cx) {
    s.active = active;
    cx.notify();
  });
}

TEST(HaloPulse, AtZeroOneAndTwoSeconds) {
  // A full pulse takes 2 s: small and dim at even seconds, large and bright at odd ones. The 3 s
  // row shows that it repeats.
  struct Case {
    std::chrono::milliseconds at;
    float side, opacity;
  } cases[] = {{0ms, 20, 0.45f}, {1000ms, 32, 0.9f}, {2000ms, 20, 0.45f}, {3000ms, 32, 0.9f}};
  for (float scale : {1.0f, 1.5f}) {
    App a({.scale = scale});
    a.open();
    DotAnchor::record(*a.t, kDot);
    // Going online starts the pulse, so this is the 0 ms of the table.
    set_server(a, ServerState::online(3));
    std::chrono::milliseconds at = 0ms;
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "scale " << scale << ", " << c.at.count() << " ms");
      // The times in the table are absolute, so the clock moves only by the difference from the
      // previous row.
      a.advance(c.at - at);
      at = c.at;
      // Draws at exactly this time, as the last tick may lie a little before it.
      a.draw_now();
      const auto glow = a.bounds("status-halo");
      ASSERT_TRUE(glow);
      EXPECT_NEAR(glow->width, c.side, 1e-3);
      EXPECT_NEAR(glow->height, c.side, 1e-3);
      // Centred on the dot's centre (304, 404) whatever its size.
      EXPECT_NEAR(glow->x + glow->width / 2, 304, 1e-3);
      EXPECT_NEAR(glow->y + glow->height / 2, 404, 1e-3);
      const auto sprites = a.scene().all<qh_gui::ImageSprite>();
      ASSERT_EQ(sprites.size(), 1u);
      EXPECT_NEAR(sprites[0].opacity, c.opacity, 1e-4);
    }
  }
}

TEST(HaloPulse, NoDotNoGlowAndReducedMotionIsSteady) {
  App a({.reduced_motion = true});
  a.open();
  set_server(a, ServerState::online(3));
  // The pulse counts as started although nothing is shown or ticking yet.
  EXPECT_TRUE(a.read().started);
  EXPECT_FALSE(a.bounds("status-halo")) << "the play panel has not painted the dot";
  EXPECT_EQ(key1(a), std::nullopt) << "no ticking under reduced motion";
  DotAnchor::record(*a.t, kDot);
  a.run();
  a.advance(1s);
  a.draw_now();
  const auto glow = a.bounds("status-halo");
  ASSERT_TRUE(glow);
  // The steady glow has the smallest size, 20, centred on the dot: 304 - 10 = 294. Its opacity is
  // the full 1, not the 0.45 that the pulse has at that size.
  EXPECT_EQ(*glow, (qh_gui::Bounds{294, 394, 20, 20}));
  EXPECT_FLOAT_EQ(a.scene().all<qh_gui::ImageSprite>().at(0).opacity, 1.0f);
}

TEST(HaloClock, KeyOneFollowsStatusAndActivity) {
  App a;
  a.open();
  EXPECT_FALSE(a.read().started);
  EXPECT_EQ(key1(a), std::nullopt);

  set_active(a, false);
  set_server(a, ServerState::online(1));
  // Kept as a copy, to compare with the start time after the later changes.
  const auto started = a.read().started;
  ASSERT_TRUE(started) << "online while inactive: the pulse starts at once";
  EXPECT_EQ(key1(a), std::nullopt) << "but the clock does not tick for it";

  a.advance(500ms);
  set_active(a, true);
  EXPECT_EQ(key1(a), 30u);
  // Half a second has passed since the start, so a restart on activation would show as a different
  // time.
  EXPECT_EQ(a.read().started, started) << "activation keeps the phase";
  set_server(a, ServerState::online(2));
  EXPECT_EQ(a.read().started, started) << "a new player count keeps the phase";

  set_server(a, ServerState::offline());
  EXPECT_FALSE(a.read().started);
  EXPECT_EQ(key1(a), std::nullopt);

  // Moves the clock on, so that a start time kept from before could not equal the present one.
  a.advance(700ms);
  set_server(a, ServerState::online(1));
  ASSERT_TRUE(a.read().started);
  EXPECT_EQ(*a.read().started, a.t.now()) << "back online: a new pulse from now";
  EXPECT_EQ(key1(a), 30u);
}

TEST(HaloClock, TicksRedrawOnlyWhilePulsing) {
  App a;
  a.open();
  DotAnchor::record(*a.t, kDot);
  set_server(a, ServerState::online(1));
  auto frames = a.win().frame_count();
  a.advance(1s);
  // 30 ticks a second should give about 30 frames; 29 leaves room for one at the edge of the
  // interval.
  EXPECT_GE(a.win().frame_count() - frames, 29u);
  set_server(a, ServerState::offline());
  // Taken after going offline, so the redraw caused by that change isn't counted.
  frames = a.win().frame_count();
  a.advance(1s);
  EXPECT_EQ(a.win().frame_count(), frames);
  EXPECT_FALSE(a.bounds("status-halo"));
}

TEST(DotAnchorCells, SharedRecordedOnceNewestHaloNotified) {
  App a;
  a.open();
  const DotAnchor one = DotAnchor::get_or_init(*a.t);
  const DotAnchor two = DotAnchor::get_or_init(*a.t);
  // Both results hold the same two cells, so what is recorded through one is seen through the
  // other.
  EXPECT_EQ(one.dot, two.dot);
  EXPECT_EQ(one.halo, two.halo);
  ASSERT_TRUE(*one.halo);
  // The halo cell holds a weak handle, so it has to be upgraded before its id can be read.
  EXPECT_EQ((*one.halo)->upgrade()->id(), a.view->id());

  qh_ui::testing::NotifyCounter<HaloView> notified(*a.t, *a.view);
  DotAnchor::record(*a.t, kDot);
  DotAnchor::record(*a.t, kDot);
  a.run();
  EXPECT_EQ(notified.take(), 1) << "the same rectangle again changes nothing";
  DotAnchor::record(*a.t, {310, 400, 8, 8});
  a.run();
  // One again, not two: take() starts the count anew, and the moved dot brought a single
  // notification.
  EXPECT_EQ(notified.take(), 1);
  // The anchor was fetched before the dot was recorded, yet it shows the newest rectangle because
  // the cell is shared.
  EXPECT_EQ(**one.dot, (qh_gui::Bounds{310, 400, 8, 8}));
}

}  // namespace

}  // namespace QH_TEST_FILE
