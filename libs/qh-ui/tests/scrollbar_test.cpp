/*
 * Checks a list's scrollbar at three levels. The geometry and painting tests call bar_geometry,
 * paint_bar and paint_arrow directly, with plain numbers and a bare scene. The input and layout
 * tests open a BarWindow, a real window whose list and bar share one scroll handle, then send
 * pointer events and read the resulting offset back from that handle. Those tests take the bar's
 * place from the laid-out window, so the bar must have been drawn before they aim at it.
 */
#include "qh_ui/views/news/scrollbar.hpp"

#include <gtest/gtest.h>

#include "news_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_ui::views::news::scrollbar;
using qh_gui::Bounds;
using qh_gui::px;

// The accent look keeps 12 px free at each end, so a 400 px strip leaves 376 px of track. With 400
// px in view and 400 hidden the thumb takes half of it, 376 * 400 / 800 = 188, and the other 188
// is its travel. At a very long list the minimum length wins: 376 - 17 = 359 of travel, or 400 - 8
// = 392 in the neutral look, which has no free ends. A 24 px accent strip has no track left, so
// nothing is drawn.
TEST(ScrollbarGeometry, ThumbLengthTravelAndPosition) {
  struct Case {
    const char* name;
    const BarStyle* style;
    float height, max, view, distance;
    bool drawn;
    float thumb_top, thumb_length, travel;
  } cases[] = {
      {"400 px list, 400 hidden, top", &BarStyle::ACCENT, 400, 400, 400, 0, true, 12, 188, 188},
      {"400 px list, 400 hidden, bottom", &BarStyle::ACCENT, 400, 400, 400, 400, true, 12 + 188, 188, 188},
      {"beyond the bottom stays at the end", &BarStyle::ACCENT, 400, 400, 400, 900, true, 200, 188, 188},
      {"very long list: accent minimum 17", &BarStyle::ACCENT, 400, 1e6f, 400, 0, true, 12, 17, 359},
      {"very long list: neutral minimum 8", &BarStyle::NEUTRAL, 400, 1e6f, 400, 0, true, 0, 8, 392},
      {"fits (0.5 px)", &BarStyle::ACCENT, 400, 0.5f, 400, 0, false, 0, 0, 0},
      {"no viewport", &BarStyle::ACCENT, 400, 100, 0, 0, false, 0, 0, 0},
      {"strip no taller than its ends", &BarStyle::ACCENT, 24, 100, 24, 0, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = bar_geometry(Bounds{0, 0, c.style->width, c.height}, *c.style, c.max, c.view, c.distance);
    ASSERT_EQ(g.has_value(), c.drawn);
    if (!g) continue;
    EXPECT_FLOAT_EQ(g->thumb.y, c.thumb_top);
    EXPECT_FLOAT_EQ(g->thumb.height, c.thumb_length);
    EXPECT_FLOAT_EQ(g->travel, c.travel);
    EXPECT_FLOAT_EQ(g->thumb.x, c.style->side_inset);
    EXPECT_FLOAT_EQ(g->thumb.width, c.style->width - 2 * c.style->side_inset);
  }
}

TEST(ScrollbarPaint, ArrowsOnlyInTheAccentLook) {
  struct Case {
    const BarStyle* style;
    std::size_t paths;
    std::size_t outlined;
  } cases[] = {{&BarStyle::ACCENT, 2, 0}, {&BarStyle::NEUTRAL, 0, 1}};
  for (const auto& c : cases) {
    qh_gui::Scene scene;
    auto g = bar_geometry(Bounds{0, 0, c.style->width, 400}, *c.style, 400, 400, 0);
    ASSERT_TRUE(g);
    paint_bar(scene, *g, *c.style, BarState{});
    EXPECT_EQ(scene.all<qh_gui::PathFill>().size(), c.paths);
    std::size_t outlined = 0;
    // The neutral look is told apart by its one quad with a 1 px border.
    for (const auto& q : scene.quads()) outlined += q.border_widths.top == 1 ? 1 : 0;
    EXPECT_EQ(outlined, c.outlined);
  }
  // The accent up arrow: apex 2 px below the top, base 7.4 px wide.
  qh_gui::Scene scene;
  paint_arrow(scene, Bounds{0, 0, 10, 10}, ArrowDirection::Up, BarStyle::ACCENT.arrow);
  const auto b = scene.all<qh_gui::PathFill>().front().path.bounds();
  EXPECT_NEAR(b.y, 2, 1e-4);
  EXPECT_NEAR(b.width, 7.4, 1e-4);
}

// A 200 px wide list of `view` px showing 1000 px of content, with the bar.
struct BarWindow {
  explicit BarWindow(float view, const BarStyle& style = BarStyle::ACCENT) {
    // The callback runs again for later frames and holds `this` and a reference to the style. The
    // object must therefore stay where it was built, and the style must outlive it, as the static
    // ACCENT and NEUTRAL do.
    env.open(300, view + 100, [this, view, &style](qh_gui::Window& w, qh_gui::Context<qh_ui::testing::SceneHost>& cx) {
      qh_gui::Element list = qh_gui::div()
                                 .id("list")
                                 .size_full()
                                 .flex_col()
                                 .overflow_y_scroll()
                                 .track_scroll(scroll)
                                 .on_mouse_down(qh_gui::MouseButton::Left,
                                                [this](const qh_gui::MouseDownEvent&, qh_gui::EventContext&) { ++list_presses; })
                                 .child(qh_gui::div().flex_none().h(px(1000)));
      qh_gui::Element box = qh_gui::div().id("box").relative().w(px(200)).h(px(view)).child(std::move(list));
      // The overflow is known only from an earlier layout, so the first frame has no bar. A view
      // of 300 px hides 700 px.
      if (scroll.max_offset().y > 0.5f) box.child(scrollbar("bar", scroll, style, w, cx.app()));
      box.child(check_layout(watch, scroll));
      return qh_gui::div().size_full().child(std::move(box));
    });
  }
  // Only for a bar that is on screen: the optional is dereferenced unchecked.
  Bounds bar() { return *env.bounds("bar"); }
  float distance() { return scroll.offset().y; }

  qh_ui::testing::ViewEnv env;
  qh_gui::ScrollHandle scroll;
  // Held outside the callback so that the value carries over from one frame to the next.
  std::shared_ptr<std::uint64_t> watch = std::make_shared<std::uint64_t>(0);
  int list_presses = 0;
};

TEST(ScrollbarInput, ArrowsClampAtTheEnds) {
  BarWindow w(300);
  // The bar appears in the frame after the list first overflowed.
  ASSERT_TRUE(w.env.bounds("bar"));
  const Bounds b = w.bar();
  w.scroll.set_offset({0, 25});
  w.env.refresh();
  // From 25 px the up arrow stops at 0; the down arrow below shows the full step of 40 px.
  w.env.click({b.x + 5, b.y + 3});
  EXPECT_EQ(w.distance(), 0);
  w.env.click({b.x + 5, b.y + b.height - 3});
  EXPECT_EQ(w.distance(), 40);
  EXPECT_EQ(w.list_presses, 0) << "a press on the bar never reaches the list";
}

// A page is seven eighths of the view, which keeps some of the old content in sight: 300 * 0.875 =
// 262.5.
TEST(ScrollbarInput, TrackClicksPageByTheViewport) {
  struct Case {
    float view;
    float step;
  } cases[] = {{300, 262.5f}, {100, 87.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.view);
    BarWindow w(c.view);
    const Bounds b = w.bar();
    w.env.click({b.x + 5, b.y + b.height - 15});  // below the thumb, above the arrow
    EXPECT_FLOAT_EQ(w.distance(), c.step);
    // In the 100 px view the thumb now starts near 17.7 px, so 13 px falls in the narrow gap
    // between the arrow and the thumb.
    w.env.click({b.x + 5, b.y + 13});  // above the thumb: back up
    EXPECT_FLOAT_EQ(w.distance(), 0);
  }
}

TEST(ScrollbarInput, DraggingPinsAtTheEndsAndEndsOnRelease) {
  BarWindow w(300);
  const Bounds b = w.bar();
  const auto thumb = bar_geometry(b, BarStyle::ACCENT, 700, 300, 0)->thumb;
  const qh_gui::MouseButtons left = qh_gui::button_bit(qh_gui::MouseButton::Left);
  w.env.press({b.x + 5, thumb.y + 5});
  // The thumb can travel only about 193 px here, so 2000 px either way runs far past both ends.
  w.env.move({b.x + 5, thumb.y + 2000}, left);
  EXPECT_FLOAT_EQ(w.distance(), 700);
  w.env.move({b.x + 5, thumb.y - 2000}, left);
  EXPECT_FLOAT_EQ(w.distance(), 0);
  w.env.release({150, 5});  // anywhere in the window
  w.env.move({b.x + 5, thumb.y + 100}, left);
  EXPECT_FLOAT_EQ(w.distance(), 0) << "the drag ended with the release";

  // A release the window never saw: the next move without the button ends it.
  w.env.press({b.x + 5, thumb.y + 5});
  w.env.move({b.x + 5, thumb.y + 50});
  // Were the drag still on, 145 px of thumb movement would scroll the list by about 525 px.
  w.env.move({b.x + 5, thumb.y + 150}, left);
  EXPECT_FLOAT_EQ(w.distance(), 0);
}

TEST(ScrollbarInput, HoverLightensOnlyTheNeutralThumb) {
  BarWindow w(300, BarStyle::NEUTRAL);
  const Bounds b = w.bar();
  const auto thumb = bar_geometry(b, BarStyle::NEUTRAL, 700, 300, 0)->thumb;
  auto state = [&] {
    // Must use the id given to scrollbar() and the same state type, so that the lookup finds the
    // bar's own state.
    return w.env.win().keyed_state<std::shared_ptr<BarState>>("bar", [] { return std::make_shared<BarState>(); });
  };
  const auto before = w.env.scene().quads();
  w.env.move({b.x + 4, thumb.y + 4});
  EXPECT_TRUE(state()->thumb_hovered);
  EXPECT_NE(w.env.scene().quads(), before);
  w.env.move({100, thumb.y + 4});
  EXPECT_FALSE(state()->thumb_hovered);
}

TEST(ScrollbarLayout, ABarComesAndGoesWithTheOverflow) {
  BarWindow w(300);
  EXPECT_TRUE(w.env.bounds("bar"));
  // 1200 px of view holds the 1000 px of content, so nothing overflows.
  BarWindow tall(1200);
  EXPECT_FALSE(tall.env.bounds("bar"));
  // A stable layout asks for no further frame.
  const auto frames = w.env.win().frame_count();
  w.env.run();
  EXPECT_EQ(w.env.win().frame_count(), frames);
}

}  // namespace

}  // namespace QH_TEST_FILE
