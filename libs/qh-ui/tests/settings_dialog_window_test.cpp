// The settings dialog in the main window: drawn by the dialog layer over the
// main screen, Escape closing the graphics card list before the dialog, and
// the points the picture test aims at.
#include "qh_ui/modals/settings/settings.hpp"

#include <gtest/gtest.h>

#include "main_window_fixture.hpp"
#include "shots/settings_scene.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_ui::state::overlay::Overlay;
using qh_ui::state::overlay::OverlayStore;

class SettingsInMainWindow : public ::testing::Test {
 protected:
  SettingsInMainWindow() {
    qh_ui_shots::prepare_settings_core(*m.core, "settings");
    m.stores().settings.update(*m.t, [](auto& s, auto& c) { s.load(c).detach(); });
    m.run();
    m.stores().overlay.update(*m.t, [](OverlayStore& o, auto& c) { o.open_overlay(Overlay::Settings, c); });
    m.run();
  }
  bool is_open() { return m.stores().overlay.read().is_open(Overlay::Settings); }
  bool list_open() { return m.window().element_bounds("gpu-list").has_value(); }

  qh_ui::testing::MainWindow m;
};

TEST_F(SettingsInMainWindow, TheLayerDrawsItCentredOverTheMainScreen) {
  const qh_gui::Bounds card = m.bounds("settings-card");
  EXPECT_NEAR(card.width, 759.19f, 1e-3);
  EXPECT_NEAR(card.x + card.width / 2, 500, 0.5);
  EXPECT_NEAR(card.y + card.height / 2, 350.5, 0.5);
  EXPECT_TRUE(m.stores().settings.read().draft);
  // A click beside the card lands on the backdrop: the dialog closes.
  m.t.simulate_click(m.handle(), {4, 400});
  EXPECT_FALSE(is_open());
  EXPECT_FALSE(m.stores().settings.read().draft);
}

TEST_F(SettingsInMainWindow, EscapeClosesTheListFirstThenTheDialog) {
  m.t.simulate_input(m.handle(), qh_gui::MouseDownEvent{m.centre("gpu-select")});
  m.t.simulate_input(m.handle(), qh_gui::MouseUpEvent{m.centre("gpu-select")});
  ASSERT_TRUE(list_open());
  m.t.simulate_key(m.handle(), "escape");
  EXPECT_FALSE(list_open());
  EXPECT_TRUE(is_open());
  m.t.simulate_key(m.handle(), "escape");
  EXPECT_FALSE(is_open());
}

TEST_F(SettingsInMainWindow, ThePicturePointsFallOnTheirElements) {
  for (const auto& p : {qh_ui_shots::kGpuSelect, qh_ui_shots::kJavaField, qh_ui_shots::kUninstallTile,
                       qh_ui_shots::kResetDirButton}) {
    SCOPED_TRACE(p.id);
    const qh_gui::Bounds b = m.bounds(p.id);
    EXPECT_TRUE(p.x > b.x + 2 && p.x < b.x + b.width - 2 && p.y > b.y + 2 && p.y < b.y + b.height - 2)
        << b.x << "," << b.y << " " << b.width << "x" << b.height;
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
