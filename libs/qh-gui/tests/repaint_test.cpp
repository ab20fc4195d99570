// Frames that only paint differently (a hover style) repaint the last layout;
// frames that render the views lay out again, copying unchanged subtrees.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qh_gui/gui.hpp"
#include "qh_gui/headless.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

constexpr Rgba kIdle{0.1f, 0.1f, 0.12f, 1};
constexpr Rgba kHover{0.9f, 0.4f, 0.1f, 1};

// Three buttons; the middle one grows while hovered when `grow_on_hover`
// (through a hover listener that changes the view), the others only change
// colour (a hover style).
struct Buttons {
  bool grow_on_hover = false;
  bool grown = false;
  std::string caption = "Играть";
  int renders = 0;

  Element render(Window&, Context<Buttons>& cx) {
    ++renders;
    Element row = div().flex_row().gap(10).p(10);
    for (int i = 0; i < 3; ++i) {
      Element b = div()
                      .id("b" + std::to_string(i))
                      .size(px(i == 1 && grown ? 140 : 100), px(40))
                      .bg(kIdle)
                      .hover_style([](Style& s) {
                        s.background = kHover;
                        s.shadows = {BoxShadow{.offset = {0, 2}, .blur_radius = 6, .color = {0, 0, 0, 0.5f}}};
                        s.opacity = 0.9f;
                      });
      if (i == 1 && grow_on_hover) {
        b.on_hover([weak = cx.weak_entity()](bool hovered, EventContext& ecx) {
          (void)weak.update(ecx.app(), [&](Buttons& v, Context<Buttons>& c) {
            v.grown = hovered;
            c.notify();
          });
        });
      }
      row.child(std::move(b));
    }
    return div().flex_col().child(std::move(row)).child(div().id("caption").child(text(caption)));
  }
};

class RepaintTest : public testing::Test {
 protected:
  WindowHandle open(bool grow_on_hover) {
    auto handle = t->open_window(WindowOptions{.bounds = WindowBounds::centered({400, 300})},
                                 [&](Window&, App& cx) {
                                   view = cx.new_entity<Buttons>([&](auto&) {
                                     return Buttons{.grow_on_hover = grow_on_hover};
                                   });
                                   return AnyView(*view);
                                 });
    EXPECT_TRUE(handle.has_value());
    t.run_until_parked();
    return *handle;
  }
  Window& window(WindowHandle h) { return *t->find_window(h); }
  // The background of the quad painted at `bounds` in the last frame.
  std::optional<Rgba> colour_at(WindowHandle h, Bounds bounds) {
    for (const Quad& q : t.window(h)->last_scene().quads())
      if (q.bounds == bounds && std::holds_alternative<Rgba>(q.background)) return std::get<Rgba>(q.background);
    return std::nullopt;
  }

  TestApp t;
  std::optional<Entity<Buttons>> view;
};

TEST_F(RepaintTest, AHoverStyleRepaintsWithoutRenderingOrLayingOut) {
  WindowHandle h = open(false);
  const std::uint64_t frames = window(h).frame_count();
  const std::uint64_t layouts = window(h).layout_count();
  const Bounds b0 = *window(h).element_bounds("b0");
  EXPECT_EQ(colour_at(h, b0), kIdle);

  t.simulate_mouse_move(h, {b0.x + 5, b0.y + 5});
  EXPECT_EQ(window(h).frame_count(), frames + 1);
  EXPECT_EQ(window(h).layout_count(), layouts);
  EXPECT_EQ(view->read().renders, 1);
  EXPECT_EQ(colour_at(h, b0), kHover);
  EXPECT_FALSE(t.window(h)->last_scene().all<Shadow>().empty());

  // From one button to the next, then off them all.
  const Bounds b2 = *window(h).element_bounds("b2");
  t.simulate_mouse_move(h, {b2.x + 5, b2.y + 5});
  EXPECT_EQ(colour_at(h, b0), kIdle);
  EXPECT_EQ(colour_at(h, b2), kHover);
  t.simulate_mouse_move(h, {390, 290});
  EXPECT_EQ(colour_at(h, b2), kIdle);
  EXPECT_EQ(window(h).frame_count(), frames + 3);
  EXPECT_EQ(window(h).layout_count(), layouts);
  EXPECT_EQ(view->read().renders, 1);
  // Moving within one button draws nothing.
  t.simulate_mouse_move(h, {b2.x + 5, b2.y + 5});
  t.simulate_mouse_move(h, {b2.x + 9, b2.y + 9});
  EXPECT_EQ(window(h).frame_count(), frames + 4);
}

// A hover that changes sizes goes through the view: it renders and lays out
// again, and what did not change is copied from the last layout.
TEST_F(RepaintTest, AHoverThatChangesSizesLaysOutAgain) {
  WindowHandle h = open(true);
  const std::uint64_t layouts = window(h).layout_count();
  const Bounds b1 = *window(h).element_bounds("b1");
  const Bounds b2 = *window(h).element_bounds("b2");
  t.simulate_mouse_move(h, {b1.x + 5, b1.y + 5});
  EXPECT_GT(window(h).layout_count(), layouts);
  EXPECT_FLOAT_EQ(window(h).element_bounds("b1")->width, 140);
  EXPECT_FLOAT_EQ(window(h).element_bounds("b2")->x, b2.x + 40);
  EXPECT_GT(window(h).layout_stats().boxes_reused, 0u);  // the caption
  t.simulate_mouse_move(h, {390, 290});
  EXPECT_FLOAT_EQ(window(h).element_bounds("b1")->width, 100);
  EXPECT_EQ(*window(h).element_bounds("b2"), b2);
}

TEST_F(RepaintTest, ARenderWithNothingChangedCopiesTheWholeLayout) {
  WindowHandle h = open(false);
  view->update(*t, [](Buttons&, Context<Buttons>& cx) { cx.notify(); });
  t.run_until_parked();
  EXPECT_EQ(view->read().renders, 2);
  EXPECT_EQ(window(h).layout_stats().boxes_laid_out, 0u);
  EXPECT_EQ(window(h).layout_stats().boxes_reused, window(h).last_layout()->boxes.size());
  // A changed caption lays out its own path again and nothing else.
  view->update(*t, [](Buttons& v, Context<Buttons>& cx) {
    v.caption = "Обновить";
    cx.notify();
  });
  t.run_until_parked();
  EXPECT_GT(window(h).layout_stats().boxes_laid_out, 0u);
  EXPECT_GE(window(h).layout_stats().boxes_reused, 4u);  // the row and its buttons
}

// A button with a hover style, under an occluding menu that covers its right
// half, or under a modal backdrop over the whole window.
struct Covered {
  bool menu = false;
  bool modal = false;
  Element render(Window&, Context<Covered>&) {
    Element root = div().size_full().child(div()
                                               .id("button")
                                               .absolute()
                                               .left(px(20))
                                               .top(px(20))
                                               .size(px(200), px(40))
                                               .bg(kIdle)
                                               .hover_style([](Style& s) { s.background = kHover; }));
    if (menu)
      root.child(deferred(div().id("menu").absolute().left(px(120)).top(px(10)).size(px(150), px(120)).bg({0.3f, 0.3f, 0.3f, 1}).occlude()));
    if (modal)
      root.child(div().id("backdrop").absolute().left(px(0)).top(px(0)).size_full().bg({0, 0, 0, 0.5f}).modal());
    return root;
  }
};

TEST_F(RepaintTest, NoHoverStyleIsPaintedBeneathAnOccludingMenuOrAModalLayer) {
  std::optional<Entity<Covered>> covered;
  auto handle = t->open_window(WindowOptions{.bounds = WindowBounds::centered({400, 300})}, [&](Window&, App& cx) {
    covered = cx.new_entity<Covered>([](auto&) { return Covered{}; });
    return AnyView(*covered);
  });
  ASSERT_TRUE(handle.has_value());
  t.run_until_parked();
  const WindowHandle h = *handle;
  const Bounds button = *window(h).element_bounds("button");
  struct Case {
    const char* name;
    bool menu, modal;
    Point pointer;  // the pointer's last place, over the button's right half
  };
  const Case cases[] = {
      {"the pointer moved onto a menu that covers the button", true, false, {button.x + 150, button.y + 20}},
      {"a modal layer opened over the hovered button", false, true, {button.x + 150, button.y + 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    covered->update(*t, [](Covered& v, Context<Covered>& cx) {
      v.menu = v.modal = false;
      cx.notify();
    });
    t.run_until_parked();
    t.simulate_mouse_move(h, {button.x + 10, button.y + 20});
    EXPECT_EQ(colour_at(h, button), kHover);
    covered->update(*t, [&](Covered& v, Context<Covered>& cx) {
      v.menu = c.menu;
      v.modal = c.modal;
      cx.notify();
    });
    t.run_until_parked();
    t.simulate_mouse_move(h, c.pointer);
    EXPECT_EQ(colour_at(h, button), kIdle);
    // Any later repaint (a caret blink, an animation frame) keeps it so.
    window(h).repaint();
    t.run_until_parked();
    EXPECT_EQ(colour_at(h, button), kIdle);
  }
}

// A list of rows that clip their content, with a scroll container of its own
// among them, and a hover style on each row.
struct Rows {
  ScrollHandle list;
  ScrollHandle nested;
  int renders = 0;
  Element render(Window&, Context<Rows>&) {
    ++renders;
    Element col = scroll_col(list).id("list").size(px(200), px(150)).p(6);
    for (int i = 0; i < 12; ++i) {
      Element row = div().id("row" + std::to_string(i)).h(px(30)).flex_none().overflow_hidden().rounded(4).bg(kIdle)
                        .hover_style([](Style& s) { s.background = kHover; })
                        .child(div().w(px(300)).h(px(10)).bg({0.5f, 0.5f, 0.5f, 1}));
      if (i == 3) {
        Element inner = scroll_col(nested).id("nested").h(px(30));
        for (int k = 0; k < 3; ++k) inner.child(div().h(px(20)).flex_none().bg({0.2f, 0.2f, 0.2f, 1}));
        row.child(std::move(inner));
      }
      col.child(std::move(row));
    }
    return div().p(10).child(std::move(col));
  }
};

TEST_F(RepaintTest, AWheelNotchRepaintsTheKeptLayoutAsLaidOutAtTheNewOffset) {
  std::optional<Entity<Rows>> rows;
  auto handle = t->open_window(WindowOptions{.bounds = WindowBounds::centered({400, 300})}, [&](Window&, App& cx) {
    rows = cx.new_entity<Rows>([](auto&) { return Rows{}; });
    return AnyView(*rows);
  });
  ASSERT_TRUE(handle.has_value());
  t.run_until_parked();
  const WindowHandle h = *handle;
  const Bounds row0 = *window(h).element_bounds("row0");
  t.simulate_mouse_move(h, {row0.x + 5, row0.y + 5});
  ASSERT_EQ(colour_at(h, row0), kHover);
  for (const float notch : {45.0f, 20.0f, 500.0f}) {
    SCOPED_TRACE(notch);
    const std::uint64_t layouts = window(h).layout_count();
    const std::uint64_t frames = window(h).frame_count();
    t.simulate_input(h, WheelEvent{.position = {row0.x + 5, row0.y + 5}, .delta = {0, notch}, .unit = ScrollUnit::Pixel});
    EXPECT_EQ(rows->read().renders, 1);
    EXPECT_EQ(window(h).layout_count(), layouts);
    EXPECT_EQ(window(h).frame_count(), frames + 1);
    // The row now under the pointer shows its hover; the first one left it.
    const Point pointer{row0.x + 5, row0.y + 5};
    const Bounds list = *window(h).element_bounds("list");
    int hovered = 0;
    for (int i = 0; i < 12; ++i) {
      const Bounds b = *window(h).element_bounds("row" + std::to_string(i));
      if (b.y + b.height + 64 < list.y || b.y > list.y + list.height + 64) {
        EXPECT_FALSE(colour_at(h, b)) << "row" << i << " far out of sight is not painted";
        continue;
      }
      if (b.y + b.height <= list.y || b.y >= list.y + list.height) continue;  // scrolled out of sight
      EXPECT_EQ(colour_at(h, b), b.contains(pointer) ? kHover : kIdle) << "row" << i;
      hovered += b.contains(pointer) ? 1 : 0;
    }
    EXPECT_EQ(hovered, 1);
    // Every box where a layout at the new offset puts it, with its clip.
    const LayoutResult scrolled = *window(h).last_layout();
    const Bounds nested_viewport = rows->read().nested.viewport();
    rows->update(*t, [](Rows&, Context<Rows>& cx) { cx.notify(); });
    t.run_until_parked();
    const LayoutResult& fresh = *window(h).last_layout();
    ASSERT_EQ(scrolled.boxes.size(), fresh.boxes.size());
    for (std::size_t i = 0; i < fresh.boxes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(scrolled.boxes[i].bounds, fresh.boxes[i].bounds);
      EXPECT_EQ(scrolled.boxes[i].clip, fresh.boxes[i].clip);
      EXPECT_EQ(scrolled.subtrees.at(i), fresh.subtrees.at(i));
    }
    EXPECT_EQ(nested_viewport, rows->read().nested.viewport());
    rows->update(*t, [](Rows& v, Context<Rows>&) { v.renders = 1; });
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
