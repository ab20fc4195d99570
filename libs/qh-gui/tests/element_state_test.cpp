// What views declare on elements beyond layout: disabled elements, pressed
// and focused styles, drag regions, interactive text (the byte under the
// pointer, run backgrounds), listeners that update their view, and the
// text system installed in one call. Headless platform, system fonts.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qh_gui/element_state.hpp"
#include "qh_gui/gui.hpp"
#include "qh_gui/headless.hpp"
#include "qh_gui/services.hpp"
#include "qh_gui/text.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

// A view whose render calls a closure, so each test can supply its own element tree. A test
// changes a captured variable and notifies the board to have the tree built again.
struct Board {
  std::function<Element(Window&, Context<Board>&)> build;
  int clicks = 0;
  Element render(Window& w, Context<Board>& cx) { return build(w, cx); }
};

// Opens a window on a Board and gives the tests access to what was drawn. The entity handle in
// board belongs to the window opened last, and log collects what the listeners report, in order.
class ElementStateTest : public testing::Test {
 protected:
  // Returns after the loop has parked, so the first frame is laid out and painted and a test can
  // inspect the scene or send input straight away. The closure is copied into the Board and runs
  // again for every later frame, so whatever it captures by reference must live as long as the
  // window is used.
  WindowHandle open(std::function<Element(Window&, Context<Board>&)> build) {
    auto handle = t->open_window(WindowOptions{.bounds = WindowBounds::centered({400, 300})},
                                 [this, build = std::move(build)](Window&, App& cx) {
                                   board.emplace(cx.new_entity<Board>([&](auto&) { return Board{build}; }));
                                   return AnyView(*board);
                                 });
    EXPECT_TRUE(handle.has_value());
    t.run_until_parked();
    return *handle;
  }
  Window& window(WindowHandle h) { return *t->find_window(h); }
  // Looks at the last painted scene, so a change of state shows here only after the loop has drawn
  // a new frame. The match is exact, which works because the tests use the same colour constants
  // for styling and for checking.
  bool has_quad(WindowHandle h, Rgba colour) {
    const auto quads = window(h).last_scene().quads();
    return std::ranges::any_of(quads, [&](const Quad& q) { return q.background == Background(colour); });
  }

  // Declared first and therefore destroyed last: the board's handle is let go while the
  // application still exists.
  TestApp t;
  std::optional<Entity<Board>> board;
  std::vector<std::string> log;
};

// One distinct colour for each state, so the colour of a painted quad tells which style won.
constexpr Rgba kRest{0, 0, 1, 1};
constexpr Rgba kHover{0, 1, 0, 1};
constexpr Rgba kPressed{1, 0, 0, 1};
constexpr Rgba kFocused{1, 1, 0, 1};
constexpr Rgba kDisabled{0.5f, 0.5f, 0.5f, 1};

// Hover, press and disabled all write the background, so the one applied last is seen. Focus
// writes the border alone and can therefore show together with any of them.
Element styled_button(std::string id) {
  return div().id(std::move(id)).size(px(100), px(40)).bg(kRest)
      .hover_style([](Style& s) { s.background = kHover; })
      .active_style([](Style& s) { s.background = kPressed; })
      .focus_style([](Style& s) { s.border = Sides<float>::all(2); s.border_color = kFocused; })
      .disabled_style([](Style& s) { s.background = kDisabled; s.cursor = Cursor::NotAllowed; });
}

TEST(ElementStyleTest, RefinementsApplyInOrderAndDisabledHidesHoverAndPress) {
  const Element e = styled_button("b");
  struct Case {
    const char* name;
    ElementState state;
    Background background;
    float border;
  };
  // With hovered and pressed both set the result is kPressed, so the press is applied after the
  // hover. Adding disabled gives kDisabled, although hovered and pressed are still set. The focus
  // border of 2 remains in the disabled case because no other style touches the border.
  const std::vector<Case> cases = {
      {"rest", {}, kRest, 0},
      {"hovered", {.hovered = true}, kHover, 0},
      {"pressed over hover", {.hovered = true, .pressed = true}, kPressed, 0},
      {"focused", {.focused = true}, kRest, 2},
      {"disabled", {.hovered = true, .pressed = true, .disabled = true}, kDisabled, 0},
      {"disabled and focused", {.focused = true, .disabled = true}, kDisabled, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resolves the style from the element and a given state alone, with no window or frame
    // involved.
    const Style s = element_style(e, c.state);
    EXPECT_EQ(s.background, std::optional(c.background));
    EXPECT_EQ(s.border.top, c.border);
  }
}

TEST_F(ElementStateTest, PressedAndFocusedStylesFollowTheButtonAndTheFocus) {
  FocusHandle focus;
  auto h = open([&](Window& w, Context<Board>&) {
    // A handle comes from the window, so it is made in the first build. Later builds must reuse
    // it, or the focus taken by the press would belong to a handle that the new tree no longer
    // tracks.
    if (!focus.valid()) focus = w.focus_handle();
    // The two boxes lie side by side: "a" spans x 0 to 100 and the box without an id spans 100 to
    // 200. The press at x 10 therefore hits the first, and the later one at x 150 hits the second.
    return div().size(px(400), px(300))
        .child(styled_button("a").track_focus(focus))
        .child(div().size(px(100), px(40)).bg(kRest).active_style([](Style& s) { s.background = kPressed; }));
  });
  EXPECT_FALSE(has_quad(h, kPressed));
  t.simulate_input(h, MouseDownEvent{.position = {10, 10}});
  t.run_until_parked();
  EXPECT_TRUE(has_quad(h, kPressed));  // "a" is pressed, the box without an id is not
  // The root has no background, so there is one quad for each box. The focus border is part of the
  // quad of "a" and adds none.
  EXPECT_EQ(window(h).last_scene().quads().size(), 2u);
  // Still pressed while the button is held outside it (as browsers keep :active).
  t.simulate_mouse_move(h, {300, 200}, button_bit(MouseButton::Left));
  t.run_until_parked();
  EXPECT_TRUE(has_quad(h, kPressed));
  t.simulate_input(h, MouseUpEvent{.position = {300, 200}});
  t.run_until_parked();
  EXPECT_FALSE(has_quad(h, kPressed));
  // The press focused it: the focus style shows until the focus goes.
  EXPECT_TRUE(window(h).is_focused(focus));
  // Fetches the scene again on each call, so it can be used both before and after the blur. Colour
  // and width must match on the same quad.
  auto bordered = [&] {
    const auto quads = window(h).last_scene().quads();
    return std::ranges::any_of(quads, [](const Quad& q) { return q.border_color == kFocused && q.border_widths.top == 2; });
  };
  EXPECT_TRUE(bordered());
  // Removes the focus without any pointer input, which shows that the border follows the focus and
  // not the press.
  window(h).blur();
  t.run_until_parked();
  EXPECT_FALSE(bordered());
  // A box without an id is pressed as well (keyed by its place).
  t.simulate_input(h, MouseDownEvent{.position = {150, 10}});
  t.run_until_parked();
  EXPECT_TRUE(has_quad(h, kPressed));
  t.simulate_input(h, MouseUpEvent{.position = {150, 10}});
  t.run_until_parked();
}

// Regions are given in window coordinates and follow the tree of the latest frame, including those
// of nested elements.
TEST_F(ElementStateTest, DragRegionsAreGatheredAfterLayout) {
  bool with_title = true;
  auto h = open([&](Window&, Context<Board>&) {
    Element root = div().flex_col().size(px(400), px(300));
    if (with_title)
      root.child(div().id("title").h(px(32)).drag_region()
                     .child(div().id("close").absolute().right(px(4)).top(px(4)).size(px(24), px(24))));
    return root.child(div().id("body").flex_1().child(div().id("grip").size(px(50), px(10)).drag_region()));
  });
  // The title's region is reported whole, without a hole for the close button inside it. The grip
  // starts at y 32 because the body begins below the title, which is 32 high.
  EXPECT_EQ(t.window(h)->drag_regions(), (std::vector<Bounds>{{0, 0, 400, 32}, {0, 32, 50, 10}}));
  with_title = false;
  // with_title is a plain local that the framework does not watch, so the board has to be notified
  // before the tree is built again.
  board->update(*t, [](Board&, Context<Board>& cx) { cx.notify(); });
  t.run_until_parked();
  // Without the title the body moves up, so the grip is now at y 0. The old regions are replaced,
  // not added to.
  EXPECT_EQ(t.window(h)->drag_regions(), (std::vector<Bounds>{{0, 0, 50, 10}}));
}

// Disabling "b" covers its whole subtree: "b-inner" is not disabled itself, yet its click listener
// stays silent too.
TEST_F(ElementStateTest, DisabledElementsTakeNoInputAndLetThePointerThrough) {
  bool disabled = true;
  FocusHandle focus_a, focus_b;
  auto h = open([&](Window& w, Context<Board>&) {
    // Both handles are made together in the first build, so checking one of them is enough.
    if (!focus_a.valid()) focus_a = w.focus_handle(), focus_b = w.focus_handle();
    return div().id("card").size(px(400), px(300))
        .on_click([&](const MouseUpEvent&, EventContext&) { log.push_back("card"); })
        .child(styled_button("a").track_focus(focus_a).cursor(Cursor::PointingHand))
        .child(div().id("b").size(px(100), px(40)).disabled(disabled).track_focus(focus_b)
                   .on_hover([&](bool on, EventContext&) { log.push_back(on ? "b hover" : "b leave"); })
                   .on_key_down([&](const KeyDownEvent&, EventContext&) { log.push_back("b key"); })
                   .child(div().id("b-inner").size(px(50), px(20))
                              .on_click([&](const MouseUpEvent&, EventContext&) { log.push_back("b-inner"); })));
  });
  // The point lies in "b", which spans x 100 to 200, and also in "b-inner", which covers its first
  // 50 by 20 pixels. The card lies beneath both.
  t.simulate_mouse_move(h, {110, 10});
  t.simulate_click(h, {110, 10});
  // Nothing inside the disabled box hears the pointer; the card beneath does.
  EXPECT_EQ(log, (std::vector<std::string>{"card"}));
  EXPECT_FALSE(window(h).is_focused(focus_b));
  // Tab passes it by.
  window(h).focus(focus_a);
  t.simulate_input(h, KeyDownEvent{.key = "tab", .code = "tab"});
  // The only other element that tracks focus is disabled, so Tab leaves the focus on "a".
  EXPECT_TRUE(window(h).is_focused(focus_a));
  // Enabled again, it works as before.
  disabled = false;
  // Cleared before the new frame, because that frame may already report the hover that is expected
  // below.
  log.clear();
  board->update(*t, [](Board&, Context<Board>& cx) { cx.notify(); });
  t.run_until_parked();  // the pointer rests on it: hovered with the new frame
  // Moves within "b", so the hover must not be reported a second time.
  t.simulate_mouse_move(h, {120, 10});
  t.simulate_click(h, {110, 10});
  // A single "b hover" covers the frame and the move. The click then goes to the innermost element
  // first and on to the card.
  EXPECT_EQ(log, (std::vector<std::string>{"b hover", "b-inner", "card"}));
  // The press landed on "b-inner", which tracks no focus, and the focus went to "b" around it.
  EXPECT_TRUE(window(h).is_focused(focus_b));
}

TEST_F(ElementStateTest, ADisabledElementKeepsItsCursor) {
  auto h = open([&](Window&, Context<Board>&) {
    return div().child(div().id("b").size(px(100), px(40)).disabled().cursor(Cursor::NotAllowed)
                           .on_click([&](const MouseUpEvent&, EventContext&) { log.push_back("b"); }));
  });
  t.simulate_mouse_move(h, {10, 10});
  // The cursor is still taken from the disabled element, although the click below does not reach
  // its listener.
  EXPECT_EQ(t.window(h)->cursor(), Cursor::NotAllowed);
  t.simulate_click(h, {10, 10});
  EXPECT_TRUE(log.empty());
}

TEST_F(ElementStateTest, AListenerUpdatesItsView) {
  auto h = open([&](Window&, Context<Board>& cx) {
    // The wrapped callbacks receive the Board and its context next to the event, so they can
    // change the view and ask for a redraw without capturing its handle.
    return div().child(div().id("b").size(px(100), px(40))
        .on_click(cx.listener([](Board& b, const MouseUpEvent&, EventContext&, Context<Board>& view) {
          ++b.clicks;
          view.notify();
        }))
        .on_hover(cx.listener([this](Board&, bool on, EventContext&, Context<Board>&) {
          log.push_back(on ? "in" : "out");
        })));
  });
  const auto frames = window(h).frame_count();
  t.simulate_click(h, {10, 10});
  t.simulate_click(h, {10, 10});
  EXPECT_EQ(board->read().clicks, 2);
  // Compared with "greater than" so that the test does not depend on how many frames the two
  // clicks cause.
  EXPECT_GT(window(h).frame_count(), frames);  // the notify redrew the window
  t.simulate_mouse_move(h, {300, 200});
  // No move came before the clicks, so the first click brought the pointer in. The second adds
  // nothing, and the move to (300, 200) leaves the box.
  EXPECT_EQ(log, (std::vector<std::string>{"in", "out"}));
}

TEST(InstallTextSystemTest, GivesTheTextSystemToLayoutAndToTheWindows) {
  TestApp t;
  auto clipboard = std::make_shared<MemoryClipboard>();
  // Services are set beforehand with a clipboard and no text system, so the checks can tell a
  // filled field from a replaced struct.
  t->set_global(ElementServices{.text = nullptr, .images = nullptr, .clipboard = clipboard});
  auto text = std::make_shared<TextSystem>();
  install_text_system(*t, text);
  EXPECT_EQ(t->global<ElementServices>().text.get(), text.get());
  EXPECT_EQ(t->global<ElementServices>().clipboard, clipboard);  // kept
  // Layout and the platform must hold the very same object, hence the comparison of pointers.
  EXPECT_EQ(t.platform().glyph_rasterizer().get(), text.get());
}

// Adds real text layout to the fixture. The text system is installed in SetUp, before a test opens
// its window, so that the first frame can already measure text.
class InteractiveTextTest : public ElementStateTest {
 protected:
  void SetUp() override { install_text_system(*t, std::make_shared<TextSystem>()); }
  // Where the last frame put byte `index` of the text element `id`.
  Point byte_position(WindowHandle h, std::string_view id, std::size_t index) {
    // Reads the latest layout, so a frame must have been drawn and the id must name a text element
    // in it. The text's own positions are relative to its box, so the box's origin is added. One
    // pixel to the right moves off the glyph's left edge into the glyph, and half a line height
    // down reaches the middle of the line.
    const LayoutBox* box = window(h).last_layout()->find(id);
    const Point at = box->text->position_for_index(index);
    return {box->bounds.x + at.x + 1, box->bounds.y + at.y + box->text->line_height / 2};
  }
};

TEST_F(InteractiveTextTest, ReportsTheByteUnderThePointerAsItChanges) {
  std::vector<std::optional<std::size_t>> seen;
  const std::string s = "Вход или help";  // Cyrillic: two bytes a letter
  // The first run covers bytes 0 to 7, which are the four letters of the first word, and the
  // second covers bytes 8 to 13. The last gives no length and takes the rest.
  const std::vector<TextRun> runs = {TextRun{.length = 8}, TextRun{.length = 6}, TextRun{.color = {0, 0, 1, 1}}};
  auto h = open([&](Window&, Context<Board>&) {
    return div().p(20).child(styled_text(s, runs).id("t").font_family("DejaVu Sans")
                                 .on_text_hover([&](std::optional<std::size_t> i, EventContext&) { seen.push_back(i); }));
  });
  t.simulate_mouse_move(h, byte_position(h, "t", 2));
  t.simulate_mouse_move(h, byte_position(h, "t", 2));  // same glyph: no report
  t.simulate_mouse_move(h, byte_position(h, "t", 15));
  t.simulate_mouse_move(h, {390, 290});
  // Leaving the text is reported once, as an empty index.
  ASSERT_EQ(seen, (std::vector<std::optional<std::size_t>>{2, 15, std::nullopt}));
  EXPECT_EQ(run_index_at(runs, 2), 0u);
  // A run ends before its last offset: with a first length of 8, byte 7 is still in run 0 and byte
  // 8 opens run 1.
  EXPECT_EQ(run_index_at(runs, 8), 1u);
  EXPECT_EQ(run_index_at(runs, 15), 2u);
  EXPECT_EQ(run_index_at({}, 3), std::nullopt);
}

TEST_F(InteractiveTextTest, APressReportsTheGlyphUnderThePointerNotTheNearestCaret) {
  std::vector<std::size_t> pressed;
  const std::vector<TextRun> runs = {TextRun{.length = 4}, TextRun{.color = {0, 0, 1, 1}}};
  auto h = open([&](Window&, Context<Board>&) {
    return div().p(20).child(styled_text("link rest", runs).id("t").font_family("DejaVu Sans")
                                 .on_text_click([&](std::size_t i, const MouseDownEvent&, EventContext&) {
                                   pressed.push_back(i);
                                 }));
  });
  // The right edge of "k", the link's last letter: nearer the caret after it.
  Point right_of_k = byte_position(h, "t", 4);
  // The helper returns a point one pixel to the right of the boundary before byte 4, so two pixels
  // less is one pixel inside "k".
  right_of_k.x -= 2;
  t.simulate_click(h, right_of_k);
  t.simulate_click(h, {390, 290});  // beside the text: not reported
  // "k" is byte 3. The nearest caret would be 4, which belongs to the second run, and a press on
  // the link's last letter would miss the link.
  ASSERT_EQ(pressed, (std::vector<std::size_t>{3}));
  EXPECT_EQ(run_index_at(runs, pressed[0]), 0u);
}

TEST_F(InteractiveTextTest, AReleaseReportsItsByteBeforeTheClickAndTheListenerMayStopIt) {
  // A link over "link": it counts only when the press and the release both
  // fall inside it; the text's listener stops the click from reaching the card.
  std::vector<std::string> seen;
  // Filled by the press and release listeners and read by the click listener, which works because
  // both reports arrive before the click.
  std::optional<std::size_t> press, release;
  const std::vector<TextRun> runs = {TextRun{.length = 4}, TextRun{.color = {0, 0, 1, 1}}};
  auto h = open([&](Window&, Context<Board>&) {
    return div()
        .id("card")
        .p(20)
        .on_click([&](const MouseUpEvent&, EventContext&) { seen.push_back("card"); })
        .child(styled_text("link rest", runs)
                   .id("t")
                   .font_family("DejaVu Sans")
                   .on_text_click([&](std::size_t i, const MouseDownEvent&, EventContext&) { press = i; })
                   .on_text_release([&](std::size_t i, const MouseUpEvent& e, EventContext&) {
                     release = i;
                     seen.push_back("release " + std::to_string(i) + (e.button == MouseButton::Left ? "" : " other"));
                   })
                   .on_click([&](const MouseUpEvent&, EventContext& cx) {
                     // The link is bytes 0 to 3, so both ends have to be below 4. An end that was
                     // not reported is empty and counts as outside.
                     const bool link = press && release && *press < 4 && *release < 4;
                     seen.push_back(link ? "link" : "text");
                     if (link) cx.stop_propagation();
                     // Cleared after each click so that an old index cannot be combined with the
                     // next press or release.
                     press.reset();
                     release.reset();
                   }));
  });
  // Sends the press and the release with no move between them, so the release position alone
  // decides where the drag ends.
  const auto drag = [&](Point from, Point to) {
    t.simulate_input(h, MouseDownEvent{.position = from});
    t.simulate_input(h, MouseUpEvent{.position = to});
  };
  drag(byte_position(h, "t", 1), byte_position(h, "t", 2));  // inside the link
  drag(byte_position(h, "t", 1), byte_position(h, "t", 6));  // out of it
  Point beside = byte_position(h, "t", 9);
  beside.x += 30;
  drag(byte_position(h, "t", 1), beside);  // beside the text: neither a release index nor its click
  // The first drag stops at "link", so no "card" follows. The second ends at byte 6, outside the
  // link, and its click goes on to the card. The third leaves just the card's click, since the
  // card contains both ends.
  EXPECT_EQ(seen, (std::vector<std::string>{"release 2", "link", "release 6", "text", "card", "card"}));
  // Other buttons report their release too; they never click.
  seen.clear();
  t.simulate_input(h, MouseDownEvent{.position = byte_position(h, "t", 1), .button = MouseButton::Right});
  t.simulate_input(h, MouseUpEvent{.position = byte_position(h, "t", 1), .button = MouseButton::Right});
  EXPECT_EQ(seen, (std::vector<std::string>{"release 1 other"}));
}

TEST_F(InteractiveTextTest, RunBackgroundsArePaintedBehindTheirGlyphs) {
  const Rgba mark{1, 0.9f, 0, 1};
  // The runs split the text into "one ", "two " and the rest, so the marked one covers bytes 4 to
  // 7.
  const std::vector<TextRun> runs = {TextRun{.length = 4}, TextRun{.length = 4, .background = mark}, TextRun{}};
  auto h = open([&](Window&, Context<Board>&) {
    return div().p(20).child(styled_text("one two three", runs).id("t").font_family("DejaVu Sans").text_size(16));
  });
  const LayoutBox* box = window(h).last_layout()->find("t");
  ASSERT_NE(box, nullptr);
  const auto quads = window(h).last_scene().quads();
  auto it = std::ranges::find_if(quads, [&](const Quad& q) { return q.background == Background(mark); });
  ASSERT_NE(it, quads.end());
  // It spans "two " and the font's height.
  const float x4 = box->text->position_for_index(4).x, x8 = box->text->position_for_index(8).x;
  // Text positions are relative to the box while quads are in window coordinates, so the box's x
  // is added. The half pixel of tolerance leaves room for rounding.
  EXPECT_NEAR(it->bounds.x, box->bounds.x + x4, 0.5);
  EXPECT_NEAR(it->bounds.width, x8 - x4, 0.5);
  EXPECT_GT(it->bounds.height, 12);
  EXPECT_LE(it->bounds.height, box->text->line_height + 4);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
