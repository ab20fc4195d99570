/*
 * Checks how rich text becomes a laid-out and painted column of markdown. The first tests call the
 * helpers directly with chosen numbers: style, spacing, pixel snapping, bullets, paragraph pieces
 * and gradient runs, with a text engine that puts characters where the test says. The later ones
 * render the whole element inside a clickable card, turn byte offsets of the shown text into
 * points, and look at the recorded links, the card's clicks and the painted scene. Animations and
 * the memo are read from the window's keyed state, so these tests depend on the names under which
 * the element stores them.
 */
#include "qh_ui/views/markdown.hpp"

#include <gtest/gtest.h>

#include <qh_logic/markdown.hpp>

#include "news_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_ui::views::markdown;
using qh_gui::px;
using qh_ui::widgets::Color;

RichRun run(std::string_view text) { return RichRun{.text = text}; }
RichText html(const char* text) { return qh_logic::markdown::html_to_rich_text(text); }

TEST(MarkdownStyle, Variants) {
  // The last row uses a number with no style of its own: 7 gives the same values as 2.
  struct Case {
    std::uint8_t variant;
    float size, line_factor, h1;
    bool rich, gradient, hold;
    Color text;
  } cases[] = {
      {0, 13, 1.6f, 26, false, true, false, Color::hex(0xa1a1aa)},
      {1, 13, 1.6f, 20, true, true, false, Color::hex(0xfafafa)},
      {2, 14, 1.65f, 17, true, false, true, Color::hex(0xfafafa)},
      {7, 14, 1.65f, 17, true, false, true, Color::hex(0xfafafa)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.variant));
    const auto s = MarkdownStyle::for_variant(c.variant);
    EXPECT_EQ(s.font_size, c.size);
    EXPECT_EQ(s.line_factor, c.line_factor);
    // Index 0 is the h1 size.
    EXPECT_EQ(s.heading_sizes[0], c.h1);
    EXPECT_EQ(s.rich, c.rich);
    EXPECT_EQ(s.gradient_h2, c.gradient);
    EXPECT_EQ(s.hold_first_heading_margin, c.hold);
    EXPECT_EQ(s.text, c.text);
  }
}

TEST(MarkdownSpacing, MarginsCollapseAndEmptyBlocksPassThemOn) {
  // Neighbouring margins collapse to one instead of adding up. The empty h1 between two lists
  // takes no gap itself, but its margin still counts, so the second list gets 16 where the first
  // had 8. In variant 2 a heading right after a plain opening paragraph gets 0, while after a list
  // or a styled paragraph it gets 20.
  struct Case {
    const char* name;
    std::uint8_t variant;
    RichText blocks;
    // One entry per block, the space above it. nullopt marks a block that is skipped, which is not
    // the same as a gap of 0.
    std::vector<std::optional<float>> gaps;
    // The margin left over below the last block.
    float trailing;
  } cases[] = {
      {"paragraphs around a quote", 1, html("a<blockquote>q</blockquote>b"), {0.0f, 12.0f, 12.0f}, 0},
      {"h2 then a list collapses to 8", 1, html("<h2>Итоги</h2><ul><li>x</li></ul>"), {16.0f, 8.0f}, 8},
      {"empty heading between lists", 1, html("<ul><li>x</li></ul><h1></h1><ul><li>y</li></ul>"),
       {8.0f, std::nullopt, 16.0f}, 8},
      {"changelog: plain start holds the heading's top back", 2, html("a<h1>v2</h1>"), {0.0f, 0.0f}, 8},
      {"changelog: after a list the heading keeps it", 2, html("<ul><li>x</li></ul><h1>v2</h1>"), {6.0f, 20.0f}, 8},
      {"changelog: a styled paragraph counts", 2, html("<strong>важно</strong><h1>v2</h1>"), {0.0f, 20.0f}, 8},
      {"an empty last line is dropped; one empty line gives nothing", 1, html("<a href=u></a>"), {std::nullopt}, 0},
      {"two empty lines keep one", 1, html("<br>"), {0.0f}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Spacing s = block_spacing(c.blocks, MarkdownStyle::for_variant(c.variant));
    EXPECT_EQ(s.gaps, c.gaps);
    EXPECT_EQ(s.trailing, c.trailing);
  }
}

TEST(MarkdownSnap, WorkedExampleAtScaleOne) {
  // The state passes from one block to the next. Each line of 20.8 adds 0.2 to the exact drift,
  // the distance to a whole 21. After one line that is 0.2, which rounds to 0, so nothing is
  // corrected yet.
  Drift d{.scale = 1};
  const Snap first = snap_text_block(d, 13, 20.8f, 1);
  EXPECT_FLOAT_EQ(first.shift, -1);
  EXPECT_FLOAT_EQ(first.correction, 0);
  EXPECT_NEAR(d.exact, 0.2f, 1e-5);
  EXPECT_FLOAT_EQ(d.snapped, 0);
  // Two more lines bring the exact drift to 0.2 + 0.4 = 0.6. This rounds to 1, and the block is
  // corrected by the change from 0 to 1, which is -1.
  const Snap second = snap_text_block(d, 13, 20.8f, 2);
  EXPECT_FLOAT_EQ(second.shift, -1);
  EXPECT_FLOAT_EQ(second.correction, -1);
  EXPECT_NEAR(d.exact, 0.6f, 1e-5);
  EXPECT_FLOAT_EQ(d.snapped, 1);
}

TEST(MarkdownSnap, ShiftsLandOnDevicePixelsAtOtherScales) {
  for (float scale : {1.25f, 1.5f}) {
    SCOPED_TRACE(scale);
    Drift d{.scale = scale};
    // Five blocks share one Drift, so rounding errors that build up from block to block would show
    // as well.
    for (int i = 0; i < 5; ++i) {
      const Snap s = snap_text_block(d, 13, 20.8f, 1);
      // A shift times the scale must be a whole number of device pixels. At 1.25, for example, a
      // shift of 0.8 is one pixel, while a shift of 1 would be 1.25 pixels.
      EXPECT_NEAR(std::round(s.shift * scale), s.shift * scale, 1e-3);
      EXPECT_NEAR(std::round(d.snapped * scale), d.snapped * scale, 1e-3);
    }
  }
}

TEST(MarkdownBullets, SizesAndKinds) {
  struct Case {
    float size, factor;
    BulletMetrics m;
  } cases[] = {{13, 1.6f, {4, 15, 8}}, {14, 1.65f, {5, 16, 9}}};
  for (const auto& c : cases) {
    const BulletMetrics m = bullet_metrics(c.size, c.factor);
    EXPECT_EQ(m.size, c.m.size);
    EXPECT_EQ(m.left, c.m.left);
    EXPECT_EQ(m.top, c.m.top);
  }
  qh_gui::Scene scene;
  // Size 4, placed 15 to the left of the text and 8 below its top.
  const BulletMetrics m{4, 15, 8};
  paint_bullet(scene, {40.4f, 100}, m, 0.2f, Color::hex(0xa1a1aa), BulletKind::Disc);
  paint_bullet(scene, {40, 100}, m, 0, Color::hex(0xa1a1aa), BulletKind::Ring);
  paint_bullet(scene, {40, 100}, m, 0, Color::hex(0xa1a1aa), BulletKind::Square);
  const auto q = scene.quads();
  ASSERT_EQ(q.size(), 3u);
  // x is 40.4 - 15 = 25.4 and lands on 25; y is 100 + 8 = 108, and the extra 0.2 does not move it
  // off the whole pixel.
  EXPECT_EQ(q[0].bounds, (qh_gui::Bounds{25, 108, 4, 4}));
  EXPECT_EQ(q[0].corner_radii, qh_gui::Corners::all(2));
  // The ring's box grows by half a pixel on each side, from 4 to 5, so that its 1-pixel border is
  // centred on the edge of the disc's box.
  EXPECT_EQ(q[1].bounds, (qh_gui::Bounds{24.5f, 107.5f, 5, 5}));
  EXPECT_EQ(q[1].border_widths, qh_gui::Edges::all(1));
  EXPECT_EQ(q[2].corner_radii, qh_gui::Corners{});
}

TEST(MarkdownPieces, SpoilerGroupsGetNoBreakSpaces) {
  RichRun a = run("до ");
  RichRun s1 = run("тай");
  s1.spoiler = true;
  s1.spoiler_id = 1;
  // The copy keeps the spoiler id, so both runs belong to one group although only the second is
  // bold.
  RichRun s2 = s1;
  s2.text = "на";
  s2.bold = true;
  // The pieces point into this vector, so it has to outlive them.
  const std::vector<RichRun> runs{a, s1, s2};
  const auto rich = paragraph_pieces(runs, true);
  // "до ", a no-break space, "тай", "на" and a closing no-break space. Nothing goes between the
  // two spoiler runs, since they share an id.
  ASSERT_EQ(rich.size(), 5u);
  EXPECT_EQ(rich[1].text, "\u00a0");
  EXPECT_TRUE(rich[1].separator);
  // The closing separator belongs to the last run of its group.
  EXPECT_EQ(rich[4].run, &runs[2]);
  // Without rich styling the runs stay as they are, one piece each.
  EXPECT_EQ(paragraph_pieces(runs, false).size(), 3u);
}

// A text engine that places the characters of any text where the test says.
class PlacedText final : public qh_gui::TextEngine {
 public:
  // Makes one glyph per byte, also inside multi-byte characters, and takes its x from xs. The test
  // must therefore fill xs with at least one position per byte, and it may not be empty, as the
  // line's width is the last position plus 4.
  qh_gui::ShapedLine shape_line(std::string_view text, float, std::span<const qh_gui::TextRun>) override {
    qh_gui::ShapedLine l;
    l.end = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
      qh_gui::ShapedGlyph g;
      g.x = xs[i];
      g.index = i;
      l.glyphs.push_back(g);
    }
    l.width = xs.back() + 4;
    return l;
  }
  // Ignores the width limit and shapes the whole text.
  qh_gui::ShapedLine shape_line_truncated(std::string_view t, float s, std::span<const qh_gui::TextRun> r, float,
                                          std::string_view) override {
    return shape_line(t, s, r);
  }
  // Returns an empty layout, as measure() returns empty widths; only shaping gives positions here.
  qh_gui::TextLayout layout(std::string_view, float, std::span<const qh_gui::TextRun>,
                            const qh_gui::LayoutOptions&) override {
    return {};
  }
  qh_gui::ContentWidths measure(std::string_view, float, std::span<const qh_gui::TextRun>) override { return {}; }
  std::vector<float> xs;
};

TEST(MarkdownGradient, ColoursFromTheCharacterCentre) {
  // Characters centred at x = 0 and x = 438 in a 438 × 28.8 box.
  PlacedText engine;
  // A character runs from its own x to the next one's. The first has no width and is centred at 0,
  // the second spans 0 to 876 with its centre at 438, and the third spans 876 to the line's end at
  // 880, so its centre, 878, lies far outside the box.
  engine.xs = {0, 0, 876};
  const auto runs = gradient_runs("abc", {"Onest", 600}, 18, 438, 28.8f, engine);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].color, Color::hex(0xf7f7f8));
  EXPECT_EQ(runs[1].color, Color::hex(0xa4a4ac));
  EXPECT_EQ(runs[2].color, Color::hex(0xa1a1aa)) << "past the box: the last stop";
  EXPECT_EQ(runs[1].start, 1u);
  EXPECT_EQ(runs[1].end, 2u);
}

TEST(MarkdownGradient, OneRangePerCharacter) {
  struct Case {
    const char* name;
    std::string text;
    // The byte offset at which each character's range ends.
    std::vector<std::size_t> ends;
  };
  // In the second row the lengths 2, 4 and 1 give the ends 2, 6 and 7. Broken UTF-8 must still be
  // covered without gaps: E0 announces three bytes but only one more follows, so that range ends
  // at 2, where "a" starts. The literals are split because a hex escape would otherwise swallow
  // the letters "a" and "b" as digits.
  const Case cases[] = {
      {"ASCII", "ab", {1, 2}},
      {"two- and four-byte characters", "ж\U0001F600a", {2, 6, 7}},
      {"a stray continuation byte is one character", "\x80" "b", {1, 2}},
      {"a cut sequence ends where the next character starts", "\xE0\xA0" "ab", {2, 3, 4}},
      {"a lead byte at the end", "a\xF0", {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlacedText engine;
    // Only the ranges matter here, so every byte sits at 0; there must still be one position per
    // byte.
    engine.xs.assign(c.text.size(), 0);
    const auto runs = gradient_runs(c.text, {"Onest", 600}, 18, 438, 28.8f, engine);
    std::vector<std::size_t> ends;
    std::size_t start = 0;
    for (const auto& r : runs) {
      // Each range has to begin where the previous one ended, the first at 0, so no byte is left
      // out or coloured twice.
      EXPECT_EQ(r.start, start);
      ends.push_back(r.end);
      start = r.end;
    }
    EXPECT_EQ(ends, c.ends);
  }
}

// A Markdown element in a window, the clicks on its links recorded.
struct MdWindow {
  // The handlers keep a pointer to this object, so it must stay in place while the window lives.
  // The view function holds its own copy of the blocks because it runs again for every frame.
  MdWindow(RichText blocks, MarkdownVariant variant, float scale = 1) : env(scale) {
    auto handler = std::make_shared<const LinkHandler>([this](const RunLink& l, qh_gui::EventContext&) {
      links.push_back(l.text);
    });
    env.open(400, 300, [this, blocks, variant, handler](qh_gui::Window& w, qh_gui::Context<qh_ui::testing::SceneHost>& cx) {
      // The card around the element counts the clicks that the links and spoilers let through.
      return qh_gui::div().size_full().p(20).flex_col().child(
          qh_gui::div()
              .id("card")
              .flex_col()
              .on_click([this](const qh_gui::MouseUpEvent&, qh_gui::EventContext&) { ++card_clicks; })
              .child(MarkdownElement{.blocks = blocks, .id = "md", .on_link = handler, .variant = variant}
                         .into_any_element(w, cx.app())));
    });
  }
  // Where byte `index` of the element's n-th interactive text lies.
  qh_gui::Point at(std::uint64_t text, std::size_t index) {
    // The text is looked up by its number under the id that the element gives its interactive
    // texts.
    const auto* b = env.box(scoped_id("md", "md-text", text));
    EXPECT_NE(b, nullptr);
    const auto p = b->text->position_for_index(index);
    // Moves a little right and down from the character's top left corner, so the point lies inside
    // the character and not on its edge.
    return {b->bounds.x + p.x + 2, b->bounds.y + p.y + 8};
  }
  qh_gui::Entity<qh_ui::widgets::Anim> anim(const char* name, std::uint32_t n) {
    // keyed_state() calls the function only when nothing is stored under the id. Reaching it means
    // that the element never made this animation, so the test fails, and the fresh one returned
    // only lets the code go on.
    return env.win().keyed_state<qh_gui::Entity<qh_ui::widgets::Anim>>(scoped_id("md", name, n), [&]() -> qh_gui::Entity<qh_ui::widgets::Anim> {
      ADD_FAILURE() << "no animation " << name;
      return env.t->new_entity<qh_ui::widgets::Anim>([](auto&) { return qh_ui::widgets::Anim{}; });
    });
  }
  qh_ui::testing::ViewEnv env;
  std::vector<std::string> links;
  int card_clicks = 0;
};

RichText md(const char* text) { return qh_logic::markdown::markdown_to_rich_text(text); }

TEST(MarkdownElement, EmptyBlocksGiveAnEmptyColumn) {
  // The element still has a box with no blocks to show; its height is what must be 0.
  MdWindow w({}, MarkdownVariant::Post);
  EXPECT_EQ(w.env.bounds("md")->height, 0);
}

TEST(MarkdownElement, MemoAsksForOneMoreFrameThenNone) {
  // At every scale: the snapped shifts of the blocks must not keep the memo
  // changing.
  for (const float scale : {1.0f, 1.25f, 1.5f}) {
    SCOPED_TRACE(scale);
    qh_ui::testing::ViewEnv env(scale);
    // Counts how often the view is built, which is how extra frames become visible.
    int renders = 0;
    env.open(400, 300, [&](qh_gui::Window& w, qh_gui::Context<qh_ui::testing::SceneHost>& cx) {
      ++renders;
      // 200 wide is too narrow for the sentence, so it must wrap and the first guess of one line
      // is wrong.
      return qh_gui::div().w(px(200)).child(
          MarkdownElement{.blocks = md("Длинный текст, который переносится на несколько строк в узкой колонке."),
                          .id = "md",
                          .on_link = nullptr,
                          .variant = MarkdownVariant::Post}
              .into_any_element(w, cx.app()));
    });
    EXPECT_EQ(renders, 2) << "the first frame used one line per text; the memo asked for a second";
    // The key must match the element's own. With another one a new, empty memo would be made, and
    // the size check below would fail.
    const auto memo = env.win().keyed_state<std::shared_ptr<Memo>>("md/memo", [] { return std::make_shared<Memo>(); });
    ASSERT_EQ(memo->line_counts.size(), 1u);
    EXPECT_GT(memo->line_counts[0], 1u);
    // The refresh itself accounts for the third render; a fourth would mean that the memo is still
    // changing.
    env.refresh();
    EXPECT_EQ(renders, 3) << "a stable layout asks for nothing more";
  }
}

TEST(MarkdownElement, LinkClicksNeedPressAndReleaseOnTheLink) {
  // The release index comes from the text as laid out at each scale.
  for (const float scale : {1.0f, 1.25f, 1.5f}) {
    SCOPED_TRACE(scale);
    MdWindow w(md("Смотри [сайт](https://example.org/a) и [вики](https://example.org/b)"), MarkdownVariant::Post, scale);
    // The text as shown, without link markup. Offsets into it are byte offsets, so + 2 steps over
    // one Cyrillic letter.
    const std::string text = "Смотри сайт и вики";
    const std::size_t site = text.find("сайт"), wiki = text.find("вики");
    w.env.click(w.at(0, site + 2));
    EXPECT_EQ(w.links, std::vector<std::string>{"https://example.org/a"});
    EXPECT_EQ(w.card_clicks, 0) << "the link's click stops there";
    // Press and release are sent apart here. Neither link opens, and the click goes to the card
    // instead.
    w.env.press(w.at(0, site + 2));
    w.env.release(w.at(0, wiki + 2));
    EXPECT_EQ(w.links.size(), 1u) << "pressed on one link, released on another";
    EXPECT_EQ(w.card_clicks, 1) << "left to the card";
    w.env.click(w.at(0, 2));
    EXPECT_EQ(w.card_clicks, 2) << "plain text belongs to the card";
  }
}

TEST(MarkdownElement, HoverSwitchesOneLinkAtATime) {
  MdWindow w(md("Смотри [сайт](https://example.org/a) и [вики](https://example.org/b)"), MarkdownVariant::Post);
  const std::string text = "Смотри сайт и вики";
  w.env.move(w.at(0, text.find("сайт") + 2));
  // is_on() tells where the animation is heading, so it can be checked without moving the clock.
  EXPECT_TRUE(w.anim("md-link", 1).read().is_on());
  w.env.move(w.at(0, text.find("вики") + 2));
  EXPECT_FALSE(w.anim("md-link", 1).read().is_on());
  EXPECT_TRUE(w.anim("md-link", 2).read().is_on());
  // A point in the window's bottom right corner, away from the text, to show that leaving a link
  // also switches it off.
  w.env.move({390, 290});
  EXPECT_FALSE(w.anim("md-link", 2).read().is_on());
}

TEST(MarkdownElement, PreviewLinksAreBlueAndStillClickable) {
  MdWindow w(md("[сайт](https://example.org/a)"), MarkdownVariant::Preview);
  bool blue = false;
  for (const auto& g : w.env.scene().glyph_runs()) blue |= g.color == qh_ui::widgets::to_rgba(Color::hex(0x0000ee));
  EXPECT_TRUE(blue);
  // The underline is painted under the text in the link's colour.
  bool underline = false;
  // The underline is found by its shape, a quad 1 high, and by having exactly the link's colour.
  for (const auto& q : w.env.scene().quads())
    underline |= q.bounds.height == 1 && q.background == qh_gui::Background{qh_ui::widgets::to_rgba(Color::hex(0x0000ee))};
  EXPECT_TRUE(underline);
  w.env.click(w.at(0, 2));
  EXPECT_EQ(w.links.size(), 1u);
}

TEST(MarkdownElement, SpoilersHideUntilHovered) {
  MdWindow w(md("Ответ: ||секрет||"), MarkdownVariant::Post);
  // Finds the spoiler's cover as a black quad that is partly see-through, with alpha between 0.4
  // and 0.8. It returns -1 when there is none, which fails either comparison.
  auto cover_alpha = [&] {
    float alpha = -1;
    for (const auto& q : w.env.scene().quads()) {
      const auto* c = std::get_if<qh_gui::Rgba>(&q.background);
      if (c != nullptr && c->r == 0 && c->g == 0 && c->b == 0 && c->a > 0.4f && c->a < 0.8f) alpha = c->a;
    }
    return alpha;
  };
  EXPECT_NEAR(cover_alpha(), 0.5f, 1e-4);
  // The shown text has a no-break space on both sides of the spoiler, and these count in the byte
  // offsets.
  const std::string text = "Ответ: \u00a0секрет\u00a0";
  w.env.move(w.at(0, text.find("секрет") + 2));
  w.env.click(w.at(0, text.find("секрет") + 2));
  EXPECT_TRUE(w.links.empty());
  EXPECT_EQ(w.card_clicks, 0) << "a click on a spoiler is consumed";
  EXPECT_TRUE(w.anim("md-spoiler", 1).read().is_on());
  // The hover animation needs time: after 250 ms the cover has gone from 0.5 to its final 0.7.
  w.env.advance(std::chrono::milliseconds(250));
  EXPECT_NEAR(cover_alpha(), 0.7f, 1e-4);
}

TEST(MarkdownElement, PreviewBulletsByDepth) {
  MdWindow w(qh_logic::markdown::html_to_rich_text("<ul><li>один<ul><li>два<ul><li>три</li></ul></li></ul></li></ul>"),
             MarkdownVariant::Preview);
  // Three nested lists give a disc, a ring and a square, one for each depth. They are told apart
  // by the painted shape: 4 wide with a radius of 2, 5 wide with a border of 1, and 4 wide with
  // square corners.
  int discs = 0, rings = 0, squares = 0;
  for (const auto& q : w.env.scene().quads()) {
    if (q.bounds.width == 4 && q.corner_radii == qh_gui::Corners::all(2)) ++discs;
    if (q.bounds.width == 5 && q.border_widths == qh_gui::Edges::all(1)) ++rings;
    if (q.bounds.width == 4 && q.corner_radii == qh_gui::Corners{}) ++squares;
  }
  EXPECT_EQ(discs, 1);
  EXPECT_EQ(rings, 1);
  EXPECT_EQ(squares, 1);
}

TEST(MarkdownElement, DeepListsAreDrawnFlat) {
  // Opens 400 lists inside each other and closes none. The test asks only that such depth can
  // still be laid out and gets some height.
  std::string html;
  for (int i = 0; i < 400; ++i) html += "<ul><li>x";
  MdWindow w(qh_logic::markdown::html_to_rich_text(html), MarkdownVariant::Post);
  EXPECT_GT(w.env.bounds("md")->height, 0);
}

}  // namespace

namespace {

TEST(MarkdownElement, ALinkInsideASpoilerRevealsBothAndOpensOnce) {
  MdWindow w(md("Ответ ||https://example.org/s||"), MarkdownVariant::Post);
  // The spoiler's no-break spaces surround the address here too, so the offset is searched in the
  // shown text.
  const std::string text = "Ответ \u00a0https://example.org/s\u00a0";
  const auto p = w.at(0, text.find("https") + 3);
  // One point lies on both the link and the spoiler, and hovering it must switch both animations
  // on.
  w.env.move(p);
  EXPECT_TRUE(w.anim("md-link", 1).read().is_on());
  EXPECT_TRUE(w.anim("md-spoiler", 1).read().is_on());
  // A click on a plain spoiler is merely consumed. Here the link inside it must open, exactly
  // once, and the card must still get nothing.
  w.env.click(p);
  EXPECT_EQ(w.links, std::vector<std::string>{"https://example.org/s"});
  EXPECT_EQ(w.card_clicks, 0);
}

TEST(MarkdownElement, AStruckLinkIsDrawnAtSevenTenths) {
  MdWindow w(md("~~[сайт](https://example.org/a)~~"), MarkdownVariant::Post);
  bool text = false, underline = false;
  // Strikethrough lowers the alpha to 0.7 for the letters, and the underline checked next must
  // fade with them.
  for (const auto& g : w.env.scene().glyph_runs()) text |= std::abs(g.color.a - 0.7f) < 1e-3f;
  for (const auto& q : w.env.scene().quads()) {
    const auto* c = std::get_if<qh_gui::Rgba>(&q.background);
    underline |= q.bounds.height == 1 && c != nullptr && std::abs(c->a - 0.7f) < 1e-3f;
  }
  EXPECT_TRUE(text);
  EXPECT_TRUE(underline);
}

}  // namespace

}  // namespace QH_TEST_FILE
