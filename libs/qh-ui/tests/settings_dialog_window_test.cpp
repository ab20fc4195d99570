// The settings dialog in the main window: drawn by the dialog layer over the
// main screen, Escape closing the graphics card list before the dialog, the
// borders of focus and hover above the fills, and the points the picture
// test aims at.
#include "qh_ui/modals/settings/settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "main_window_fixture.hpp"
#include "shots/settings_scene.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_ui::state::overlay::Overlay;
using qh_ui::state::overlay::OverlayStore;
using qh_ui::widgets::Color;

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

// The fields' fills spread 1 px over their borders; a focused or hovered
// border lies above them, in its own colour.
TEST_F(SettingsInMainWindow, FocusAndHoverBordersLieAboveTheFills) {
  const auto press = [&](const char* id) {
    m.t.simulate_input(m.handle(), qh_gui::MouseDownEvent{m.centre(id)});
    m.t.simulate_input(m.handle(), qh_gui::MouseUpEvent{m.centre(id)});
  };
  struct Case {
    const char* name;
    const char* id;
    std::function<void()> act;
    Color border;
  } cases[] = {
      {"the Java field, focused", "java-field", [&] { press("java-field"); }, Color::hex(0xF97316)},
      {"the browse button, hovered", "select-java-btn",
       [&] { m.t.simulate_mouse_move(m.handle(), m.centre("select-java-btn")); }, Color::hex(0xF97316, 0.4f)},
      {"the graphics card select, focused", "gpu-select", [&] { press("gpu-select"); }, Color::hex(0xF97316)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    m.run();
    m.advance(std::chrono::milliseconds(400));
    m.run();
    const auto top = qh_ui::testing::top_at_border(m.scene(), m.bounds(c.id));
    ASSERT_TRUE(top);
    qh_ui::testing::expect_near(*top, qh_ui::widgets::to_rgba(c.border));
  }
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
