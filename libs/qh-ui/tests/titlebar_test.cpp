// The title bar on the headless platform: its buttons at rest, hovered and
// pressed, a press dragged off, the right button, clicks and drag regions.
#include "qh_ui/views/titlebar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "main_window_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_gui::Bounds;
using qh_gui::MouseButton;
using qh_gui::Rgba;
using qh_ui::testing::expect_near;
using qh_ui::testing::MainWindow;
using qh_ui::widgets::Color;
using qh_ui::widgets::to_rgba;

// The plate: the quad painted at the plate element's bounds.
std::optional<qh_gui::Quad> plate(MainWindow& m, const std::string& button) {
  const Bounds b = m.bounds(button + "-plate");
  for (const auto& q : m.scene().quads()) {
    if (q.bounds == b) return q;
  }
  return std::nullopt;
}

// The icon drawn inside the button.
std::optional<qh_gui::MonochromeSprite> icon(MainWindow& m, const std::string& button) {
  const Bounds b = m.bounds(button);
  for (const auto& s : m.scene().all<qh_gui::MonochromeSprite>()) {
    if (b.contains({s.bounds.x + s.bounds.width / 2, s.bounds.y + s.bounds.height / 2})) return s;
  }
  return std::nullopt;
}

Rgba rgba(Color c) { return to_rgba(c); }

TEST(Titlebar, ButtonsAtRestAndHovered) {
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    MainWindow m(scale);
    EXPECT_EQ(m.bounds("minimize-btn"), (Bounds{916, 0, 40, 28}));
    EXPECT_EQ(m.bounds("close-btn"), (Bounds{956, 0, 40, 28}));
    struct Case {
      const char* id;
      Color plate;
      Color icon;
    } hovered[] = {{"close-btn", Color::hex(0xef4444), Color::hex(0xffffff)},
                   {"minimize-btn", Color::hex(0xffffff, 0.1f), Color::hex(0xfafafa)}};
    for (const auto& c : hovered) {
      SCOPED_TRACE(c.id);
      m.t.simulate_mouse_move(m.handle(), {500, 400});
      m.advance(200ms);
      ASSERT_TRUE(plate(m, c.id));
      EXPECT_EQ(std::get<Rgba>(plate(m, c.id)->background).a, 0);  // invisible at rest
      EXPECT_EQ(plate(m, c.id)->bounds, m.bounds(c.id));
      ASSERT_TRUE(icon(m, c.id));
      expect_near(icon(m, c.id)->tint, rgba(Color::hex(0x52525b)));
      EXPECT_EQ(icon(m, c.id)->bounds, (Bounds{m.bounds(c.id).x + 14, 8, 12, 12}));

      m.t.simulate_mouse_move(m.handle(), m.centre(c.id));
      m.advance(200ms);
      ASSERT_TRUE(plate(m, c.id));
      expect_near(std::get<Rgba>(plate(m, c.id)->background), rgba(c.plate));
      EXPECT_EQ(plate(m, c.id)->corner_radii, qh_gui::Corners::all(4));
      expect_near(icon(m, c.id)->tint, rgba(c.icon));
    }
  }
}

TEST(Titlebar, PressShrinksThePlateAboutTheCentre) {
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    MainWindow m(scale);
    m.t.simulate_mouse_move(m.handle(), m.centre("close-btn"));
    m.t.simulate_input(m.handle(), qh_gui::MouseDownEvent{.position = m.centre("close-btn")});
    m.advance(200ms);
    const auto pressed = plate(m, "close-btn");
    ASSERT_TRUE(pressed);
    EXPECT_NEAR(pressed->bounds.x, 956 + 1.6f, 1e-3);
    EXPECT_NEAR(pressed->bounds.y, 1.12f, 1e-3);
    EXPECT_NEAR(pressed->bounds.width, 36.8f, 1e-3);
    EXPECT_NEAR(pressed->bounds.height, 25.76f, 1e-3);
    EXPECT_NEAR(pressed->corner_radii.top_left, 3.68f, 1e-3);
    EXPECT_NEAR(icon(m, "close-btn")->bounds.width, 12 * 0.92f, 1e-3);
    EXPECT_TRUE(m.core->request_shutdown_op.args().empty());
  }
}

TEST(Titlebar, PressDraggedOffLetsGoWithoutAClick) {
  MainWindow m;
  const auto on_button = m.centre("close-btn");
  m.t.simulate_mouse_move(m.handle(), on_button);
  m.t.simulate_input(m.handle(), qh_gui::MouseDownEvent{.position = on_button});
  m.advance(200ms);
  m.t.simulate_mouse_move(m.handle(), {500, 300}, qh_gui::button_bit(MouseButton::Left));
  m.t.simulate_input(m.handle(), qh_gui::MouseUpEvent{.position = {500, 300}});
  m.advance(200ms);
  ASSERT_TRUE(plate(m, "close-btn"));
  EXPECT_EQ(std::get<Rgba>(plate(m, "close-btn")->background).a, 0);  // not hovered
  EXPECT_EQ(plate(m, "close-btn")->bounds, m.bounds("close-btn"));   // not pressed
  EXPECT_NEAR(icon(m, "close-btn")->bounds.width, 12, 1e-3);
  EXPECT_TRUE(m.core->request_shutdown_op.args().empty());
  EXPECT_TRUE(m.sounds().empty());
}

TEST(Titlebar, RightButtonLeavesThePressAlone) {
  MainWindow m;
  const auto on_button = m.centre("minimize-btn");
  m.t.simulate_mouse_move(m.handle(), on_button);
  m.t.simulate_input(m.handle(), qh_gui::MouseDownEvent{.position = on_button, .button = MouseButton::Right});
  m.advance(200ms);
  ASSERT_TRUE(plate(m, "minimize-btn"));  // hovered
  EXPECT_EQ(plate(m, "minimize-btn")->bounds, m.bounds("minimize-btn"));
  m.t.simulate_input(m.handle(), qh_gui::MouseUpEvent{.position = on_button, .button = MouseButton::Right});
  EXPECT_FALSE(m.platform().is_minimized());
}

TEST(Titlebar, ClicksMinimiseAndQuit) {
  MainWindow m;
  m.t.simulate_click(m.handle(), m.centre("minimize-btn"));
  EXPECT_TRUE(m.platform().is_minimized());
  EXPECT_EQ(m.sounds(), (std::vector{qh_ui::sound::SoundKind::Click}));
  m.platform().restore();
  m.run();
  m.t.simulate_click(m.handle(), m.centre("close-btn"));
  m.t.simulate_click(m.handle(), m.centre("close-btn"));  // the shutdown is asked for once
  ASSERT_EQ(m.core->request_shutdown_op.args().size(), 1u);
  EXPECT_EQ(std::get<0>(m.core->request_shutdown_op.args()[0]), qh_core::ShutdownReason::WindowClosed);
  EXPECT_EQ(m.sounds().size(), 3u);
}

TEST(Titlebar, TheFreePartOfTheBarDragsTheWindowTheButtonsDoNot) {
  struct Case {
    float width;
    float scale;
  } cases[] = {{1000, 1.0f}, {1000, 1.5f}, {1200, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.scale);
    MainWindow m(c.scale);
    if (c.width != 1000) m.reopen(Bounds{0, 0, c.width, 700});
    const auto& regions = m.platform().drag_regions();
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0], (Bounds{0, 0, c.width - 84, 28}));
    const auto drags = [&](float x, float y) {
      for (const auto& r : regions) {
        if (r.contains({x, y})) return true;
      }
      return false;
    };
    EXPECT_TRUE(drags(1, 1));
    EXPECT_TRUE(drags(c.width - 85, 27));
    for (float x = c.width - 84; x <= c.width - 4; x += 4) EXPECT_FALSE(drags(x, 14)) << x;
    EXPECT_FALSE(drags(500, 28.5f));
  }
}

}  // namespace

}  // namespace QH_TEST_FILE
