// Input dispatch on the headless platform: clicks, propagation, drags out of
// the window, hover, cursors, wheel scrolling, focus and the key path,
// tooltips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qh_gui/gui.hpp"
#include "qh_gui/headless.hpp"

namespace qh_gui {
namespace {

// A view that draws whatever the test builds.
struct Board {
  std::function<Element(Window&)> build;
  Element render(Window& w, Context<Board>&) { return build(w); }
};

class InteractionTest : public testing::Test {
 protected:
  WindowHandle open(std::function<Element(Window&)> build) {
    auto handle = t->open_window(WindowOptions{.bounds = WindowBounds::centered({400, 300})},
                                 [build = std::move(build)](Window&, App& cx) {
                                   return AnyView(cx.new_entity<Board>([&](auto&) { return Board{build}; }));
                                 });
    EXPECT_TRUE(handle.has_value());
    t.run_until_parked();
    return *handle;
  }
  Window& window(WindowHandle h) { return *t->find_window(h); }

  TestApp t;
  std::vector<std::string> log;
};

TEST_F(InteractionTest, ClickNeedsPressAndReleaseOnTheSameElement) {
  auto h = open([this](Window&) {
    auto button = [this](std::string id) {
      return div().id(id).size(px(100), px(50)).on_click([this, id](const MouseUpEvent&, EventContext&) {
        log.push_back(id);
      });
    };
    return div().child(button("a")).child(button("b"));
  });
  t.simulate_input(h, MouseDownEvent{.position = {20, 20}});
  t.simulate_input(h, MouseUpEvent{.position = {120, 20}});  // released on b
  EXPECT_TRUE(log.empty());
  t.simulate_input(h, MouseDownEvent{.position = {20, 20}});
  t.simulate_input(h, MouseUpEvent{.position = {320, 200}});  // released on nothing
  EXPECT_TRUE(log.empty());
  t.simulate_click(h, {130, 10});
  // The right button never clicks.
  t.simulate_input(h, MouseDownEvent{.position = {20, 20}, .button = MouseButton::Right});
  t.simulate_input(h, MouseUpEvent{.position = {20, 20}, .button = MouseButton::Right});
  EXPECT_EQ(log, (std::vector<std::string>{"b"}));
}

TEST_F(InteractionTest, CaptureThenBubbleUntilPropagationStops) {
  bool stop_inner = false;
  auto h = open([&](Window&) {
    return div().id("outer").size(px(200), px(200))
        .capture_mouse_down([&](const MouseDownEvent&, EventContext&) { log.push_back("outer capture"); })
        .on_mouse_down(MouseButton::Left, [&](const MouseDownEvent&, EventContext&) { log.push_back("outer"); })
        .child(div().id("inner").size(px(50), px(50))
                   .capture_mouse_down([&](const MouseDownEvent&, EventContext&) { log.push_back("inner capture"); })
                   .on_mouse_down(MouseButton::Left, [&](const MouseDownEvent&, EventContext& cx) {
                     log.push_back("inner");
                     if (stop_inner) cx.stop_propagation();
                   }))
        // Painted later, no listeners: lets the pointer through.
        .child(div().absolute().left(px(0)).top(px(0)).size(px(200), px(200)).bg({0, 0, 0, 0.5f}));
  });
  t.simulate_input(h, MouseDownEvent{.position = {10, 10}});
  EXPECT_EQ(log, (std::vector<std::string>{"outer capture", "inner capture", "inner", "outer"}));
  log.clear();
  stop_inner = true;
  t.simulate_input(h, MouseDownEvent{.position = {10, 10}});
  EXPECT_EQ(log, (std::vector<std::string>{"outer capture", "inner capture", "inner"}));
  log.clear();
  t.simulate_input(h, MouseDownEvent{.position = {150, 150}});  // outside inner
  EXPECT_EQ(log, (std::vector<std::string>{"outer capture", "outer"}));
}

TEST_F(InteractionTest, DragThatLeavesTheWindowKeepsItsListener) {
  bool dragging = false;
  std::vector<Point> moves;
  auto h = open([&](Window&) {
    return div().child(div().id("handle").size(px(40), px(40))
                           .on_mouse_down(MouseButton::Left, [&](const MouseDownEvent&, EventContext&) { dragging = true; })
                           .on_window_mouse_move([&](const MouseMoveEvent& e, EventContext&) {
                             if (dragging && (e.pressed & button_bit(MouseButton::Left)) != 0) moves.push_back(e.position);
                           })
                           .on_window_mouse_up([&](const MouseUpEvent&, EventContext&) { dragging = false; }));
  });
  t.simulate_input(h, MouseDownEvent{.position = {10, 10}});
  EXPECT_TRUE(t.window(h)->mouse_captured());
  t.simulate_mouse_move(h, {200, 150}, button_bit(MouseButton::Left));
  t.simulate_mouse_move(h, {-35, 900}, button_bit(MouseButton::Left));  // outside the window
  t.simulate_input(h, MouseUpEvent{.position = {-35, 900}});
  EXPECT_FALSE(t.window(h)->mouse_captured());
  t.simulate_mouse_move(h, {50, 50});
  EXPECT_EQ(moves, (std::vector<Point>{{200, 150}, {-35, 900}}));
  EXPECT_FALSE(dragging);
}

TEST_F(InteractionTest, EscapeReachesTheFocusedElementFirst) {
  FocusHandle field;
  auto h = open([&](Window& w) {
    if (!field.valid()) field = w.focus_handle();
    return div().id("root")
        .capture_key_down([&](const KeyDownEvent& e, EventContext&) { log.push_back("root capture " + e.key); })
        .on_key_down([&](const KeyDownEvent& e, EventContext&) { log.push_back("root " + e.key); })
        .child(div().id("panel").on_key_down([&](const KeyDownEvent& e, EventContext& cx) {
          log.push_back("panel " + e.key);
          if (e.key == "escape") cx.stop_propagation();
        }).child(div().id("field").size(px(100), px(30)).track_focus(field)
                     .on_key_down([&](const KeyDownEvent& e, EventContext&) { log.push_back("field " + e.key); })
                     .on_focus([&](EventContext&) { log.push_back("focus"); })
                     .on_blur([&](EventContext&) { log.push_back("blur"); })));
  });
  t.simulate_key(h, "escape");  // nothing focused: the root alone
  EXPECT_EQ(log, (std::vector<std::string>{"root capture escape", "root escape"}));
  log.clear();
  t.simulate_click(h, {10, 10});  // focuses the field
  EXPECT_TRUE(window(h).is_focused(field));
  t.simulate_key(h, "escape");
  t.simulate_key(h, "a");
  EXPECT_EQ(log, (std::vector<std::string>{"focus", "root capture escape", "field escape", "panel escape",
                                           "root capture a", "field a", "panel a", "root a"}));
  log.clear();
  t.simulate_click(h, {300, 200});  // elsewhere: the focus goes
  EXPECT_FALSE(window(h).is_focused(field));
  EXPECT_EQ(log, (std::vector<std::string>{"blur"}));
}

TEST_F(InteractionTest, HoverCursorAndTooltipAfterRest) {
  auto h = open([&](Window&) {
    return div().child(div().id("link").size(px(100), px(40)).cursor(Cursor::PointingHand)
                           .on_hover([&](bool on, EventContext&) { log.push_back(on ? "enter" : "leave"); })
                           .tooltip([] { return div().id("tip").size(px(80), px(20)); }));
  });
  t.simulate_mouse_move(h, {10, 10});
  EXPECT_EQ(t.window(h)->cursor(), Cursor::PointingHand);
  t.advance_clock(std::chrono::milliseconds(499));
  EXPECT_FALSE(window(h).element_bounds("tip"));
  t.advance_clock(std::chrono::milliseconds(1));
  t.run_until_parked();
  EXPECT_EQ(window(h).element_bounds("tip"), (Bounds{10, 28, 80, 20}));
  t.simulate_mouse_move(h, {200, 200});
  EXPECT_EQ(t.window(h)->cursor(), Cursor::Arrow);
  EXPECT_FALSE(window(h).element_bounds("tip"));
  EXPECT_EQ(log, (std::vector<std::string>{"enter", "leave"}));
}

TEST_F(InteractionTest, WheelScrollsTheInnermostContainerThatCanMove) {
  ScrollHandle outer, inner;
  auto h = open([&](Window&) {
    Element list = scroll_col(inner).id("inner").h(px(100));
    for (int i = 0; i < 5; ++i) list.child(div().h(px(40)).flex_none());
    return div().child(scroll_col(outer).id("outer").size(px(200), px(150))
                           .child(std::move(list).flex_none())
                           .child(div().h(px(200)).flex_none()));
  });
  t.simulate_input(h, WheelEvent{.position = {10, 10}, .delta = {0, 30}, .unit = ScrollUnit::Pixel});
  EXPECT_FLOAT_EQ(inner.offset().y, 30);
  t.simulate_input(h, WheelEvent{.position = {10, 10}, .delta = {0, 2}, .unit = ScrollUnit::Line});
  EXPECT_FLOAT_EQ(inner.offset().y, 100);  // its end
  EXPECT_FLOAT_EQ(outer.offset().y, 0);
  t.simulate_input(h, WheelEvent{.position = {10, 10}, .delta = {0, 1}, .unit = ScrollUnit::Line});
  EXPECT_FLOAT_EQ(outer.offset().y, 40);  // the inner one cannot move further
  t.run_until_parked();
  EXPECT_FLOAT_EQ(window(h).element_bounds("inner")->y, -40);
}

}  // namespace
}  // namespace qh_gui
