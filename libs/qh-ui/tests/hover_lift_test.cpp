// The hover lift under a still pointer: an element that rises while hovered
// keeps its hover over the band its rise uncovers, so a pointer resting
// there draws the frames of the hover animation and then none, instead of
// raising, dropping and raising the element again on every frame.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main_window_fixture.hpp"
#include "shots/settings_scene.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_ui::state::overlay::Overlay;
using qh_ui::state::overlay::OverlayStore;
using qh_ui::testing::MainWindow;

struct Lifted {
  const char* id;
  std::optional<Overlay> dialog;  // opened first
};

// Every element that rises on hover, in the main window and the dialogs.
const Lifted kLifted[] = {
    {"play-btn", std::nullopt},
    {"mods-folder-btn", std::nullopt},
    {"settings-btn", std::nullopt},
    {"addons-btn", std::nullopt},
    {"microsoft-login-btn", std::nullopt},
    {"news-item#0", std::nullopt},
    {"save-settings", Overlay::Settings},
    {"reset-dir-btn", Overlay::Settings},
    {"select-java-btn", Overlay::Settings},
    {"uninstall-keep-btn", Overlay::Uninstall},
    {"uninstall-cancel-btn", Overlay::Uninstall},
    {"support-discord-btn", Overlay::Support},
};

qh_core::content::NewsItem post() {
  qh_core::content::NewsItem item;
  item.title = "Обновление";
  item.date = "1 марта 2026";
  item.content = "Сервер обновлён.";
  return item;
}

// The main window with the sign-in button and one news card shown.
void prepare(MainWindow& m) {
  qh_ui_shots::prepare_settings_core(*m.core, "settings");
  m.core->get_profile_op.complete(std::nullopt);
  m.core->get_news_op.complete({post()});
  m.stores().settings.update(*m.t, [](auto& s, auto& c) { s.load(c).detach(); });
  m.run();
}

// What a pointer resting for a while does: the frames drawn, and how often
// the element dropped back between two frames (a shake).
struct Rest {
  std::uint64_t frames = 0;
  int drops = 0;
  float rise = 0;  // how far it stands above its resting place at the end
};

Rest rest_pointer(MainWindow& m, const char* id, qh_gui::Point at, int frames_of_rest) {
  const float resting = m.bounds(id).y;
  Rest r;
  const std::uint64_t before = m.window().frame_count();
  m.t.simulate_mouse_move(m.handle(), at);
  m.run();
  float last = resting;
  for (int i = 0; i < frames_of_rest; ++i) {
    m.advance(16ms);
    const float y = m.bounds(id).y;
    if (y > last + 0.01f) ++r.drops;
    last = y;
  }
  r.frames = m.window().frame_count() - before;
  r.rise = resting - last;
  return r;
}

// Opens the element's dialog (closing the one before) and rests the pointer
// away from everything until the window is still.
void show(MainWindow& m, const Lifted& e, std::optional<Overlay>& open) {
  if (open != e.dialog) {
    m.stores().overlay.update(*m.t, [&](OverlayStore& o, auto& c) {
      if (open) o.close(*open, c);
      if (e.dialog) o.open_overlay(*e.dialog, c);
    });
    open = e.dialog;
  }
  m.t.simulate_mouse_move(m.handle(), {2, 698});
  m.run();
  m.advance(1s);
}

// The bottom row of the element's resting box: uncovered by any rise of 1 px or more.
qh_gui::Point band_of(MainWindow& m, const char* id) {
  const qh_gui::Bounds b = m.bounds(id);
  return {b.x + b.width / 2, b.y + b.height - 0.5f};
}

TEST(HoverLift, APointerHeldStillInTheBandForTwoSecondsDrawsAtMostTwoFrames) {
  // Reduced motion: the lift snaps, so the hover costs a frame or two where
  // a shaking element draws one every frame.
  MainWindow m(1.0f, true);
  m.t.limit_turns(1000);  // a shaking element would never let the headless loop rest
  prepare(m);
  std::optional<Overlay> open;
  for (const Lifted& e : kLifted) {
    SCOPED_TRACE(e.id);
    show(m, e, open);
    const Rest r = rest_pointer(m, e.id, band_of(m, e.id), 125);
    ASSERT_FALSE(m.t.ran_out()) << "the hover changed on every frame";
    EXPECT_EQ(r.drops, 0);
    EXPECT_GE(r.rise, 1.0f);
    EXPECT_LE(r.frames, 2u);
  }
}

TEST(HoverLift, AnimatedItRisesOnceAndStaysUp) {
  // The three rises of the main window (3 px, 2 px as a tile, 2 px as a card),
  // with the background moving behind them.
  MainWindow m(1.0f, false);
  m.t.limit_turns(1000);
  prepare(m);
  std::optional<Overlay> open;
  for (const Lifted& e : {kLifted[0], kLifted[1], kLifted[5]}) {
    SCOPED_TRACE(e.id);
    show(m, e, open);
    const Rest r = rest_pointer(m, e.id, band_of(m, e.id), 30);  // its hover animation and more
    ASSERT_FALSE(m.t.ran_out()) << "the hover changed on every frame";
    EXPECT_EQ(r.drops, 0);
    EXPECT_GE(r.rise, 1.0f);
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
