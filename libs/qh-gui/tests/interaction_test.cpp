// Input dispatch on the headless platform: clicks, propagation, drags out of
// the window, hover, cursors, wheel scrolling, focus and the key path,
// tooltips.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "qh_gui/gui.hpp"
#include "qh_gui/headless.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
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
  // The element whose click listener hears a click at `at` first.
  std::string clicked_at(WindowHandle h, Point at) {
    log.clear();
    t.simulate_click(h, at);
    return log.empty() ? std::string() : log.front();
  }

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
        .capture_mouse_up([&](const MouseUpEvent&, EventContext&) { log.push_back("outer capture up"); })
        .on_mouse_up(MouseButton::Left, [&](const MouseUpEvent&, EventContext&) { log.push_back("outer up"); })
        .child(div().id("inner").size(px(50), px(50))
                   .capture_mouse_down([&](const MouseDownEvent&, EventContext&) { log.push_back("inner capture"); })
                   .on_mouse_down(MouseButton::Left, [&](const MouseDownEvent&, EventContext& cx) {
                     log.push_back("inner");
                     if (stop_inner) cx.stop_propagation();
                   })
                   .capture_mouse_up([&](const MouseUpEvent&, EventContext&) { log.push_back("inner capture up"); })
                   .on_mouse_up(MouseButton::Left, [&](const MouseUpEvent&, EventContext& cx) {
                     log.push_back("inner up");
                     if (stop_inner) cx.stop_propagation();
                   }))
        // Painted later, no listeners: lets the pointer through.
        .child(div().absolute().left(px(0)).top(px(0)).size(px(200), px(200)).bg({0, 0, 0, 0.5f}));
  });
  t.simulate_input(h, MouseDownEvent{.position = {10, 10}});
  t.simulate_input(h, MouseUpEvent{.position = {10, 10}});
  EXPECT_EQ(log, (std::vector<std::string>{"outer capture", "inner capture", "inner", "outer", "outer capture up",
                                           "inner capture up", "inner up", "outer up"}));
  log.clear();
  stop_inner = true;
  t.simulate_input(h, MouseDownEvent{.position = {10, 10}});
  t.simulate_input(h, MouseUpEvent{.position = {10, 10}});
  EXPECT_EQ(log, (std::vector<std::string>{"outer capture", "inner capture", "inner", "outer capture up",
                                           "inner capture up", "inner up"}));
  log.clear();
  t.simulate_input(h, MouseDownEvent{.position = {150, 150}});  // outside inner
  t.simulate_input(h, MouseUpEvent{.position = {150, 150}});
  EXPECT_EQ(log, (std::vector<std::string>{"outer capture", "outer", "outer capture up", "outer up"}));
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

TEST_F(InteractionTest, AnOccludingBackdropStopsThePointerBeneathIt) {
  bool backdrop = true;
  auto h = open([&](Window&) {
    Element root = div().id("root").size(px(400), px(300))
                       .child(div().id("button").size(px(100), px(50)).cursor(Cursor::PointingHand)
                                  .on_hover([&](bool on, EventContext&) { log.push_back(on ? "enter" : "leave"); })
                                  .on_click([&](const MouseUpEvent&, EventContext&) { log.push_back("click"); }));
    root.on_mouse_down(MouseButton::Left, [&](const MouseDownEvent&, EventContext&) { log.push_back("root down"); });
    if (backdrop)
      root.child(div().id("backdrop").absolute().left(px(0)).top(px(0)).size(px(400), px(300)).occlude());
    return root;
  });
  t.simulate_mouse_move(h, {10, 10});
  EXPECT_EQ(t.window(h)->cursor(), Cursor::Arrow);
  t.simulate_click(h, {10, 10});
  // The backdrop's ancestor still hears the press; the button beneath hears nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"root down"}));
  log.clear();
  backdrop = false;
  window(h).refresh();
  t.run_until_parked();
  // The pointer did not move: the new frame brings the hover and the cursor.
  EXPECT_EQ(log, (std::vector<std::string>{"enter"}));
  EXPECT_EQ(t.window(h)->cursor(), Cursor::PointingHand);
  t.simulate_click(h, {10, 10});
  EXPECT_EQ(log, (std::vector<std::string>{"enter", "root down", "click"}));
}

TEST_F(InteractionTest, AModalLayerTakesThePointerKeysAndTabTraversal) {
  FocusHandle outside, first, second;
  bool modal = true;
  auto h = open([&](Window& w) {
    if (!outside.valid()) {
      outside = w.focus_handle();
      first = w.focus_handle();
      second = w.focus_handle();
    }
    Element root = div().id("root").size(px(400), px(300))
                       .child(div().id("field").size(px(100), px(30)).track_focus(outside)
                                  .on_click([&](const MouseUpEvent&, EventContext&) { log.push_back("field click"); })
                                  .on_key_down([&](const KeyDownEvent& e, EventContext&) {
                                    log.push_back("field " + e.key);
                                  }));
    if (modal) {
      // A small dialog: the pointer outside it reaches nothing beneath either.
      root.child(div().id("dialog").absolute().left(px(200)).top(px(100)).size(px(150), px(100)).modal()
                     .on_key_down([&](const KeyDownEvent& e, EventContext& cx) {
                       log.push_back("dialog " + e.key);
                       if (e.key == "escape") cx.stop_propagation();
                     })
                     .child(div().id("first").size(px(50), px(20)).track_focus(first))
                     .child(div().id("second").size(px(50), px(20)).track_focus(second)));
    }
    return root;
  });
  window(h).focus(outside);
  t.simulate_click(h, {10, 10});
  EXPECT_TRUE(log.empty());
  t.simulate_key(h, "escape");  // the focus is beneath the modal: the key goes to the modal
  EXPECT_EQ(log, (std::vector<std::string>{"dialog escape"}));
  log.clear();
  t.simulate_key(h, "tab");
  EXPECT_TRUE(window(h).is_focused(first));
  t.simulate_key(h, "tab");
  EXPECT_TRUE(window(h).is_focused(second));
  t.simulate_key(h, "tab");  // wraps inside the modal, never to the field beneath
  EXPECT_TRUE(window(h).is_focused(first));
  t.simulate_key(h, "tab", Modifiers{.shift = true});
  EXPECT_TRUE(window(h).is_focused(second));
  modal = false;
  window(h).refresh();
  t.run_until_parked();
  t.simulate_click(h, {10, 10});
  EXPECT_EQ(log, (std::vector<std::string>{"dialog tab", "dialog tab", "dialog tab", "dialog tab", "field click"}));
}

TEST_F(InteractionTest, AClickOnAnElementWithoutIdSurvivesAChangeElsewhereInTheTree) {
  bool badge = false;
  auto h = open([&](Window&) {
    // A badge that appears in the header while the button is held shifts the
    // place of every later element in the tree, but not the button's path.
    Element header = div().h(px(20));
    if (badge) header.child(div().size(px(10), px(10)));
    return div().id("root")
        .child(std::move(header))
        .child(div().child(div().size(px(100), px(50)).on_click([&](const MouseUpEvent&, EventContext&) {
          log.push_back("click");
        })));
  });
  t.simulate_input(h, MouseDownEvent{.position = {10, 30}});
  badge = true;
  window(h).refresh();
  t.run_until_parked();
  t.simulate_input(h, MouseUpEvent{.position = {10, 30}});
  EXPECT_EQ(log, (std::vector<std::string>{"click"}));
}

TEST_F(InteractionTest, HoverFollowsContentThatScrollsUnderAStillPointer) {
  ScrollHandle list;
  auto h = open([&](Window&) {
    Element col = scroll_col(list).id("list").size(px(200), px(100));
    for (int i = 0; i < 5; ++i) {
      const std::string row = "row" + std::to_string(i);
      col.child(div().id(row).h(px(40)).flex_none().on_hover([this, row](bool on, EventContext&) {
        if (on) log.push_back(row);
      }));
    }
    return div().child(std::move(col));
  });
  t.simulate_mouse_move(h, {10, 10});
  t.simulate_input(h, WheelEvent{.position = {10, 10}, .delta = {0, 45}, .unit = ScrollUnit::Pixel});
  t.run_until_parked();
  EXPECT_EQ(log, (std::vector<std::string>{"row0", "row1"}));
}

TEST_F(InteractionTest, ThePointerHitsElementsWhereTheyArePaintedRoundedClippedAndMoved) {
  // A rounded button; a rounded card clipping a picture that fills it; a
  // moved badge; a card scaled up to twice its size, its child with it.
  auto h = open([this](Window&) {
    const auto clickable = [this](Element e, std::string id) {
      return std::move(e).id(id).on_click([this, id](const MouseUpEvent&, EventContext&) { log.push_back(id); });
    };
    return clickable(div().size_full(), "back")
        .child(clickable(div().absolute().left(px(0)).top(px(0)).size(px(100), px(100)).rounded(50), "round"))
        .child(clickable(div().absolute().left(px(120)).top(px(0)).size(px(100), px(100)).rounded(20).overflow_hidden(),
                         "card")
                   .child(clickable(div().size(px(100), px(100)), "picture")))
        .child(clickable(div().absolute().left(px(240)).top(px(0)).size(px(40), px(40)).translate({60, 100}), "badge"))
        .child(clickable(div().absolute().left(px(40)).top(px(200)).size(px(40), px(40)).transform_scale(2), "scaled")
                   .child(clickable(div().size(px(10), px(10)), "inner")));
  });
  struct Case {
    Point at;
    const char* hit;
  };
  const Case cases[] = {
      {{50, 50}, "round"},      {{5, 5}, "back"},       // the round button's cut-off corner
      {{170, 50}, "picture"},   {{122, 2}, "back"},     // the card's rounded corner clips the picture
      {{310, 110}, "badge"},    {{250, 10}, "back"},    // painted moved; its old place is empty
      {{25, 185}, "inner"},     {{90, 230}, "scaled"},  // scaled about its centre (60, 220)
      {{205, 95}, "picture"},   {{218, 98}, "back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hit);
    EXPECT_EQ(clicked_at(h, c.at), c.hit);
  }
}

TEST_F(InteractionTest, ALiftedElementKeepsItsHoverOverTheBandItsRiseUncovers) {
  // A button that rises 3 px while hovered, as a hover look; the next frame
  // follows at the animation pace.
  bool lifted = false;
  int hover_changes = 0;
  auto h = open([&](Window&) {
    return div().id("root").size(px(400), px(300)).on_click([&](const MouseUpEvent&, EventContext&) {
      log.push_back("root");
    })
        .child(div().id("button").absolute().left(px(100)).top(px(100)).size(px(100), px(50)).lift(lifted ? 3 : 0)
                   .on_click([&](const MouseUpEvent&, EventContext&) { log.push_back("button"); })
                   .on_hover([&](bool on, EventContext& cx) {
                     ++hover_changes;
                     lifted = on;
                     cx.window().request_animation_frame();
                   }));
  });
  t.simulate_mouse_move(h, {150, 149});  // the resting box's last row: uncovered once it rises
  t.run_until_parked();
  ASSERT_TRUE(lifted);
  const std::uint64_t frames = window(h).frame_count();
  for (int i = 0; i < 120; ++i) t.advance_clock(std::chrono::milliseconds(16));  // a still pointer for 2 s
  EXPECT_EQ(window(h).element_bounds("button"), (Bounds{100, 97, 100, 50}));
  EXPECT_EQ(hover_changes, 1);
  EXPECT_EQ(window(h).frame_count() - frames, 1u);  // the one that raised it
  EXPECT_TRUE(lifted);

  // Hit where it rests: the band below the raised box is the button's, the
  // strip the rise moved over above it is not.
  struct Case {
    Point at;
    const char* hit;
  };
  const Case cases[] = {{{150, 148}, "button"}, {{150, 98}, "root"}, {{150, 101}, "button"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hit);
    EXPECT_EQ(clicked_at(h, c.at), c.hit);
  }
}

TEST_F(InteractionTest, ATooltipStaysInsideTheWindow) {
  auto h = open([&](Window&) {
    return div().size(px(400), px(300))
        .child(div().id("corner").absolute().left(px(300)).top(px(250)).size(px(100), px(50))
                   .tooltip([] { return div().id("tip").size(px(80), px(20)); }));
  });
  t.simulate_mouse_move(h, {390, 290});
  t.advance_clock(std::chrono::milliseconds(500));
  t.run_until_parked();
  // Pushed left to the window's edge, and above the pointer for want of room below.
  EXPECT_EQ(window(h).element_bounds("tip"), (Bounds{320, 290 - 20 - 4, 80, 20}));
}

TEST_F(InteractionTest, ATooltipWiderThanTheWindowWrapsAtTheWindowsWidth) {
  auto h = open([&](Window&) {
    return div().size(px(400), px(300))
        .child(div().id("spot").absolute().left(px(200)).top(px(20)).size(px(100), px(50))
                   .tooltip([] {
                     Element tip = div().id("tip").flex_row().flex_wrap();
                     for (int i = 0; i < 10; ++i) tip.child(div().size(px(60), px(20)).flex_none());
                     return tip;
                   }));
  });
  t.simulate_mouse_move(h, {250, 40});
  t.advance_clock(std::chrono::milliseconds(500));
  t.run_until_parked();
  // Ten 60 px boxes in rows of six: as wide as the window, two rows.
  EXPECT_EQ(window(h).element_bounds("tip"), (Bounds{0, 58, 400, 40}));
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
