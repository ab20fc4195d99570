// Flexbox layout against the bounds a browser gives for the same CSS
// (tests/layout/expected.json, made by scripts/layout-expectations), and the
// scroll handle's view of a scroll container.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "qh_gui/layout.hpp"
#include "qh_gui/text.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

// Strips spaces and tabs from both ends, not line breaks. A string with nothing else in it has no
// first position, so it gives an empty string before the subtraction is used: " 1px " has a = 1
// and b = 3 and gives the 3 characters "1px".
std::string trim(std::string s) {
  const auto a = s.find_first_not_of(" \t");
  const auto b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Stream extraction splits on runs of whitespace, so the result holds no empty words and a blank
// string gives an empty list.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The suffix is cut off before the number is read, and a bare number such as "0" counts as pixels.
// std::stof throws on text that doesn't start with a number, so a keyword other than "auto" ends
// the test with an exception.
Length length(const std::string& v) {
  if (v == "auto") return kAuto;
  if (v.ends_with("%")) return pct(std::stof(v.substr(0, v.size() - 1)));
  if (v.ends_with("px")) return px(std::stof(v.substr(0, v.size() - 2)));
  return px(std::stof(v));
}

// Expands the CSS shorthand of one to four words into top, right, bottom, left. A missing side
// copies its opposite: "1px 2px" gives 1, 2, 1, 2 and "1px 2px 3px" gives 1, 2, 3, 2. The
// converter decides whether the sides become lengths or plain floats.
template <class T, class F>
Sides<T> four(const std::string& v, F conv) {
  auto w = words(v);
  if (w.size() == 1) return Sides<T>::all(conv(w[0]));
  if (w.size() == 2) return {conv(w[0]), conv(w[1]), conv(w[0]), conv(w[1])};
  if (w.size() == 3) return {conv(w[0]), conv(w[1]), conv(w[2]), conv(w[1])};
  return {conv(w[0]), conv(w[1]), conv(w[2]), conv(w[3])};
}

// Start is the answer for "flex-start" and also for a keyword not listed here, so a case that uses
// a new keyword needs a branch of its own or it is laid out as Start without a failure.
Align align(const std::string& v) {
  if (v == "center") return Align::Center;
  if (v == "flex-end" || v == "end") return Align::End;
  if (v == "stretch") return Align::Stretch;
  return Align::Start;
}

// Falls back to Visible, the CSS initial value, for a word other than the two that make the box
// clip.
Overflow overflow(const std::string& v) {
  if (v == "hidden") return Overflow::Hidden;
  if (v == "scroll") return Overflow::Scroll;
  return Overflow::Visible;
}

// The CSS subset the cases use, as our style.
Style parse_css(const std::string& css) {
  Style s;
  std::istringstream in(css);
  // Declarations are applied in the order written, so a later one overrides an earlier one:
  // "margin: 5px; margin-left: 10px" leaves 10 on the left and 5 on the other sides.
  for (std::string decl; std::getline(in, decl, ';');) {
    const auto colon = decl.find(':');
    // Passes over the blank piece that remains when a space follows the last semicolon.
    if (colon == std::string::npos) continue;
    const std::string k = trim(decl.substr(0, colon));
    const std::string v = trim(decl.substr(colon + 1));
    // Gaps, padding and border are plain floats in the style, so this keeps the number and drops
    // the unit: "8px" becomes 8. The cases must therefore give them in pixels. A border is read
    // from its first word alone, so its width has to come first.
    auto fpx = [](const std::string& x) { return length(x).value; };
    // Only names in this chain reach the style. An unknown one records a failure and parsing goes
    // on, so a case that uses an unsupported property can't pass by having it ignored.
    if (k == "width") s.width = length(v);
    else if (k == "height") s.height = length(v);
    else if (k == "min-width") s.min_width = length(v);
    else if (k == "min-height") s.min_height = length(v);
    else if (k == "max-width") s.max_width = length(v);
    else if (k == "max-height") s.max_height = length(v);
    else if (k == "flex-direction") s.direction = v == "column" ? FlexDirection::Column : FlexDirection::Row;
    else if (k == "flex-wrap") s.wrap = v == "wrap" ? FlexWrap::Wrap : FlexWrap::NoWrap;
    else if (k == "flex-grow") s.grow = std::stof(v);
    else if (k == "flex-shrink") s.shrink = std::stof(v);
    else if (k == "flex-basis") s.basis = length(v);
    else if (k == "flex") {
      // The CSS keyword stands for "0 0 auto": the item neither grows nor shrinks and takes its
      // size from its width or height.
      if (v == "none") {
        s.grow = 0, s.shrink = 0, s.basis = kAuto;
      } else {
        auto w = words(v);
        s.grow = std::stof(w[0]);
        // Omitted parts take the values of the CSS shorthand, which differ from those of the
        // single properties: "flex: 1" gives grow 1, shrink 1 and a basis of 0%, so the content's
        // size doesn't enter the share-out. "flex: 2 0 50px" sets all three.
        s.shrink = w.size() > 1 ? std::stof(w[1]) : 1;
        s.basis = w.size() > 2 ? length(w[2]) : pct(0);
      }
    } else if (k == "gap") s.row_gap = s.column_gap = fpx(v);
    else if (k == "row-gap") s.row_gap = fpx(v);
    else if (k == "column-gap") s.column_gap = fpx(v);
    else if (k == "align-items") s.align_items = align(v);
    else if (k == "align-self") s.align_self = align(v);
    else if (k == "justify-content")
      s.justify = v == "center"         ? Justify::Center
                  : v == "flex-end"     ? Justify::End
                  : v == "space-between" ? Justify::SpaceBetween
                                        : Justify::Start;
    else if (k == "margin") s.margin = four<Length>(v, length);
    else if (k == "margin-left") s.margin.left = length(v);
    else if (k == "margin-right") s.margin.right = length(v);
    else if (k == "margin-top") s.margin.top = length(v);
    else if (k == "margin-bottom") s.margin.bottom = length(v);
    else if (k == "padding") s.padding = four<float>(v, fpx);
    else if (k == "border") s.border = Sides<float>::all(fpx(words(v)[0]));
    else if (k == "position") s.position = v == "absolute" ? Position::Absolute : Position::Relative;
    else if (k == "left") s.inset.left = length(v);
    else if (k == "right") s.inset.right = length(v);
    else if (k == "top") s.inset.top = length(v);
    else if (k == "bottom") s.inset.bottom = length(v);
    else if (k == "overflow") s.overflow_x = s.overflow_y = overflow(v);
    else if (k == "overflow-x") s.overflow_x = overflow(v);
    else if (k == "overflow-y") s.overflow_y = overflow(v);
    else ADD_FAILURE() << "unknown property in a case: " << k;
  }
  return s;
}

// A node in the case file is either a bare style string, which is a leaf, or an object with
// "style" and "children". Ids spell the path from the container: the second child of "c0" is
// "c0.1", so they stay unique at any depth.
Element element_from(const nlohmann::json& j, const std::string& id) {
  if (j.is_string()) return div().id(id).set_style(parse_css(j.get<std::string>()));
  Element e = div().id(id).set_style(parse_css(j["style"].get<std::string>()));
  int n = 0;
  for (const auto& g : j["children"]) e.child(element_from(g, id + "." + std::to_string(n++)));
  return e;
}

TEST(LayoutTest, MatchesTheBrowserForEveryCase) {
  std::ifstream in(QH_GUI_LAYOUT_CASES);
  ASSERT_TRUE(in) << QH_GUI_LAYOUT_CASES;
  const auto cases = nlohmann::json::parse(in);
  // Guards against a truncated or nearly empty case file, with which the loop below would pass
  // after checking almost nothing.
  ASSERT_GE(cases.size(), 20u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // The container sits in a viewport larger than any case, at the origin.
    Element container = div().id("container").set_style(parse_css(c["container"].get<std::string>()));
    int n = 0;
    for (const auto& child : c["children"]) container.child(element_from(child, "c" + std::to_string(n++)));
    // Aligning to the start keeps the root from stretching the container across its 1000 px width,
    // so a container without a width of its own is sized by its content.
    Element root = div().flex_col().items(Align::Start).child(std::move(container));
    // No text engine is passed, as the elements built from the cases hold no text.
    LayoutResult r = compute_layout(root, {1000, 1000}, nullptr);
    const Bounds origin = *r.bounds_of("container");
    // Only direct children of the container have expected bounds. Deeper elements count through
    // the effect they have on the size and place of these.
    for (std::size_t i = 0; i < c["expected"].size(); ++i) {
      const auto& e = c["expected"][i];
      auto b = r.bounds_of("c" + std::to_string(i));
      ASSERT_TRUE(b);
      // Expected values are x, y, width and height, with x and y measured from the container's
      // corner. The tolerance absorbs small rounding differences between the two layout engines.
      const float tol = 0.05f;
      EXPECT_NEAR(b->x - origin.x, e[0].get<float>(), tol) << "child " << i;
      EXPECT_NEAR(b->y - origin.y, e[1].get<float>(), tol) << "child " << i;
      EXPECT_NEAR(b->width, e[2].get<float>(), tol) << "child " << i;
      EXPECT_NEAR(b->height, e[3].get<float>(), tol) << "child " << i;
    }
  }
}

TEST(LayoutTest, ScrollHandleReportsExtentAndMovesChildren) {
  ScrollHandle handle;
  // Each call makes a new tree around the same handle, which is what carries the scroll offset
  // from one layout to the next.
  auto build = [&] {
    Element list = scroll_col(handle).id("list").size(px(100), px(50)).p(5);
    // Without flex_none the rows would shrink to fit the 50 px box and nothing would be left to
    // scroll.
    for (int i = 0; i < 4; ++i) list.child(div().id("row" + std::to_string(i)).h(px(20)).flex_none());
    return div().child(std::move(list));
  };
  Element tree = build();  // the result points into the tree
  LayoutResult r = compute_layout(tree, {400, 400}, nullptr);
  EXPECT_EQ(handle.child_count(), 4u);
  // 4 rows of 20 and padding 5 + 5 in a 50 px box.
  EXPECT_FLOAT_EQ(handle.max_offset().y, 40);
  // Row 2 starts below the 5 px padding and two rows of 20, at 45, and is 100 - 5 - 5 = 90 wide.
  // These bounds are in the list's own coordinates, taken here at offset 0.
  EXPECT_EQ(handle.child_bounds(2), (Bounds{5, 45, 90, 20}));
  // The offset is clamped to the extent found by the last layout, so 1000 becomes 40.
  handle.set_offset({0, 1000});
  EXPECT_FLOAT_EQ(handle.offset().y, 40);
  handle.set_offset({0, 15});
  // A new offset shows in the boxes only after another layout. Assigning the tree destroys the one
  // the old result points into, so the result must be replaced before it is read again.
  tree = build();
  r = compute_layout(tree, {400, 400}, nullptr);
  EXPECT_FLOAT_EQ(r.bounds_of("row1")->y, 5 + 20 - 15);
  handle.scroll_to_child(3);  // its bottom (85) at the viewport's bottom (50)
  EXPECT_FLOAT_EQ(handle.offset().y, 35);
  // Row 0 now lies above the view, so its top edge is brought to the view's top. That edge is at
  // 5, below the padding, which is why the offset ends at 5 and not at 0.
  handle.scroll_to_child(0);
  EXPECT_FLOAT_EQ(handle.offset().y, 5);
  tree = build();
  r = compute_layout(tree, {400, 400}, nullptr);
  // Children of a clipping container carry its padding box as their clip.
  EXPECT_EQ(r.find("row0")->clip, (Bounds{0, 0, 100, 50}));
}

TEST(LayoutTest, EllipsisCutsSingleLineTextAtTheBoxWidth) {
  // This local hides the function of the same name, so the text elements below are made with the
  // qualified qh_gui::text.
  TextSystem text;
  const std::string title = "Квест: вернуть украденный меч хранителю северной башни";
  struct Case {
    const char* name;
    TextAlign align;
  };
  for (const Case& c : {Case{"left", TextAlign::Left}, Case{"right", TextAlign::Right}}) {
    SCOPED_TRACE(c.name);
    Element tree = div().child(div()
                                   .flex_col()
                                   .w(px(120))
                                   .font_family("Liberation Sans")
                                   .text_size(14)
                                   .child(div().id("label").p(4).text_align(c.align).ellipsis().child(qh_gui::text(title))));
    LayoutResult r = compute_layout(tree, {400, 300}, &text);
    const LayoutBox* box = nullptr;
    // The tree holds a single text, so the last box with a text layout is the one wanted.
    for (const LayoutBox& b : r.boxes)
      if (b.text) box = &b;
    ASSERT_NE(box, nullptr);
    const TextLayout& l = *box->text;
    ASSERT_EQ(l.lines.size(), 1u);
    const ShapedLine& line = l.lines[0].line;
    // Cut inside the 112 px content box, ending in the ellipsis.
    EXPECT_LE(l.lines[0].x + line.width, 112.01f);
    // A lower bound as well, so that a line cut down to little more than its ellipsis fails too.
    EXPECT_GT(line.width, 60.0f);
    ASSERT_FALSE(line.glyphs.empty());
    // Glyph indices are compared with the byte length of the title, not its number of letters,
    // which is about half as many in Cyrillic.
    EXPECT_LT(line.glyphs.back().index, title.size());
    // The same title, font and size shaped without a width limit. The cut line must have fewer
    // glyphs than this.
    const ShapedLine full = text.shape_line(title, 14, TextRun{.font = {"Liberation Sans", 400}});
    EXPECT_LT(line.glyphs.size(), full.glyphs.size());
    // The 8 is the padding of 4 above and below. A second line would add another line height.
    EXPECT_FLOAT_EQ(r.bounds_of("label")->height, l.line_height + 8);  // one line high
  }
  // A text that fits is left whole.
  Element fits = div().child(div().w(px(80)).font_family("Liberation Sans").child(qh_gui::text("Сервер").ellipsis()));
  // The text is the last element of the tree, so its box comes last. Having as many glyphs as the
  // freely shaped word shows that none was dropped for an ellipsis.
  LayoutResult r = compute_layout(fits, {400, 300}, &text);
  EXPECT_EQ(r.boxes.back().text->lines.at(0).line.glyphs.size(),
            text.shape_line("Сервер", 14, TextRun{.font = {"Liberation Sans", 400}}).glyphs.size());
}

// Where the first line of text element `id` lies, in window x.
struct LineSpan {
  // Both edges stay 0 when the element has no line to report.
  float left = 0;
  float right = 0;
};
// Adds up the element's left edge, its padding and the line's own shift, because alignment may
// move the line within its box rather than move the box.
LineSpan line_span(const LayoutResult& r, std::string_view id) {
  const LayoutBox* box = r.find(id);
  EXPECT_TRUE(box != nullptr && box->text && !box->text->lines.empty()) << id;
  // EXPECT_TRUE only records the failure and goes on, and the fatal ASSERT form can't be used in a
  // function that returns a value. This second check keeps the dereferences below from running on
  // a missing line.
  if (box == nullptr || !box->text || box->text->lines.empty()) return {};
  const LineBox& line = box->text->lines.front();
  const float x = box->bounds.x + box->element->get_style().padding.left + line.x;
  return {x, x + line.line.width};
}

TEST(LayoutTest, AlignedLinesLieWithinTheBoxWhoseStyleSetsTheAlignment) {
  TextSystem text;
  const std::string message = "Ошибка загрузки дополнений";
  // The builders capture the helper and the message by reference, so the cases must not outlive
  // this test's locals.
  struct Case {
    const char* name;
    std::function<Element()> build;
    TextAlign align;
  };
  // In each, "box" sets the alignment (padding 40 left, 20 right) and "t" is the text.
  auto box = [](TextAlign a) { return div().id("box").padding({0, 20, 0, 40}).text_align(a); };
  const Case cases[] = {
      {"centred in a wide box that lays its text out in a row",
       [&] { return div().child(box(TextAlign::Center).w(px(720)).child(qh_gui::text(message).id("t"))); },
       TextAlign::Center},
      {"right-aligned in a box wider than its text by its minimum width",
       [&] { return div().child(box(TextAlign::Right).min_w(px(400)).child(qh_gui::text("1,2 МБ/с").id("t"))); },
       TextAlign::Right},
      {"centred by an ancestor, the text deeper in a row",
       [&] {
         // Two elements without an alignment of their own lie between the box and the text. The
         // line must be centred in "box", not in the narrow parent that fits the text closely.
         return div().child(box(TextAlign::Center).flex_col().w(px(600)).child(
             div().flex_row().child(div().child(qh_gui::text(message).id("t")))));
       },
       TextAlign::Center},
      {"centred in a row that centres its text already, not twice",
       [&] {
         // The row has already put the text's box in the middle, so the line needs no further
         // shift. Adding the box's free space again would push it to the right of the centre.
         return div().child(box(TextAlign::Center).flex_col().w(px(600)).child(
             div().flex_row().justify_center().child(qh_gui::text(message).id("t"))));
       },
       TextAlign::Center},
      {"centred, the text stretched across a column",
       [&] { return div().child(box(TextAlign::Center).flex_col().w(px(600)).child(qh_gui::text(message).id("t"))); },
       TextAlign::Center},
      {"left alignment keeps the start",
       [&] { return div().child(box(TextAlign::Left).w(px(720)).child(qh_gui::text(message).id("t"))); },
       TextAlign::Left},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept in a variable because the result's boxes point to its elements.
    const Element tree = c.build().font_family("Liberation Sans").text_size(14);
    const LayoutResult r = compute_layout(tree, {800, 300}, &text);
    const Bounds b = *r.bounds_of("box");
    // The width includes the padding: a 720 px box at x = 0 has its content from 40 to 700, so a
    // centred line has its middle at 370. The unequal paddings tell this apart from centring in
    // the whole box, which would give 360.
    const float content_left = b.x + 40, content_right = b.x + b.width - 20;
    const LineSpan line = line_span(r, "t");
    // Makes sure a real line was shaped. An empty one could meet the centre or edge check by
    // chance.
    EXPECT_GT(line.right - line.left, 40.0f);
    switch (c.align) {
      case TextAlign::Left: EXPECT_NEAR(line.left, content_left, 0.01); break;
      case TextAlign::Center:
        EXPECT_NEAR((line.left + line.right) / 2, (content_left + content_right) / 2, 0.01);
        break;
      case TextAlign::Right: EXPECT_NEAR(line.right, content_right, 0.01); break;
    }
    // The text's subtree reaches where the line is drawn: painting and hit
    // testing pass over it only away from there.
    for (std::size_t i = 0; i < r.boxes.size(); ++i) {
      // Boxes and subtrees are parallel lists, so one index gives an element's box and the area
      // its subtree covers.
      if (r.boxes[i].element->element_id() != "t") continue;
      ASSERT_TRUE(r.subtrees[i].area);
      EXPECT_LE(r.subtrees[i].area->x, line.left);
      EXPECT_GE(r.subtrees[i].area->x + r.subtrees[i].area->width, line.right);
    }
  }
}

TEST(LayoutTest, EveryLineOfAWrappedCentredTextIsCentredInTheBox) {
  TextSystem text;
  const Element tree = div().font_family("Liberation Sans").text_size(14).child(
      div().id("box").w(px(500)).text_align(TextAlign::Center).child(
          qh_gui::text("Дополнений пока нет\nЗагрузка...").id("t")));
  const LayoutResult r = compute_layout(tree, {800, 300}, &text);
  const LayoutBox& box = *r.find("t");
  ASSERT_EQ(box.text->lines.size(), 2u);
  // The widths must differ clearly, or one shared shift would centre both lines and the loop below
  // would prove nothing.
  EXPECT_GT(box.text->lines[0].line.width, box.text->lines[1].line.width + 20);
  for (const LineBox& line : box.text->lines) {
    // The box is 500 px wide and starts at 0, so its middle is 250. Neither it nor the text has
    // padding to add.
    EXPECT_NEAR(box.bounds.x + line.x + line.line.width / 2, 250, 0.01);
  }
}

TEST(LayoutTest, AKeptSubtreeMovedInsideItsAligningBoxIsAlignedAgain) {
  TextSystem text;
  // One cache serves all three rounds, so from the second on there is a kept "wrap" subtree to
  // take over.
  LayoutCache cache;
  auto build = [](float spacer) {
    return div().font_family("Liberation Sans").text_size(14).child(
        div().id("box").flex_row().w(px(700)).text_align(TextAlign::Right).child(
            div().w(px(spacer)).flex_none()).child(div().id("wrap").child(qh_gui::text("Сервер").id("t"))));
  };
  // "wrap" is the same in each round and only its place changes. With the spacer at 120 it starts
  // 120 px further right, so the line's shift inside it must be 120 px smaller for the right edge
  // to stay at 700. Copied as it was, the line would end at 820. The last round moves it back
  // left.
  for (float spacer : {0.0f, 120.0f, 30.0f}) {
    SCOPED_TRACE(spacer);
    const Element tree = build(spacer);
    const LayoutResult kept = compute_layout(tree, {800, 300}, &text, cache);
    const LayoutResult fresh = compute_layout(tree, {800, 300}, &text);
    EXPECT_NEAR(line_span(kept, "t").right, 700, 0.01);
    EXPECT_NEAR(line_span(kept, "t").left, line_span(fresh, "t").left, 0.01);
  }
}

// -- Layouts kept between layouts ------------------------------------------

// A launcher-like screen: a sidebar, a header and a scrolling list of cards
// whose descriptions wrap, with an absolute badge. Each field is something a
// frame may change.
struct Screen {
  std::string title = "Квендархольм";
  std::string card_text = "Сервер открыт для игроков с версией 1.21.1; новости приходят с сайта";
  // Index of the card that shows card_text. The other cards get a short text of their own.
  std::size_t changed_card = 3;
  float sidebar_width = 180;
  float padding = 12;
  float title_size = 20;
  Rgba card_color{0.1f, 0.1f, 0.12f, 1};
  Rgba text_color{0.9f, 0.9f, 0.9f, 1};
  float badge_top = 8;
  std::string font = "Liberation Sans";
};

// Builds equal trees from equal fields, which lets a test tell reuse from change. Styles set on
// the root, such as font and text colour, reach the texts by inheritance, while the title sets its
// own size.
Element build_screen(const Screen& s, const ScrollHandle& handle) {
  Element sidebar = div().id("sidebar").flex_col().w(px(s.sidebar_width)).flex_none().p(s.padding).gap(8);
  for (const char* item : {"Главная", "Сборки", "Новости", "Настройки"})
    sidebar.child(div().p(6).rounded(6).child(text(item)));
  // The list takes the height left in the column and may become smaller than its cards, so they
  // scroll inside it instead of stretching the column.
  Element list = scroll_col(handle).id("list").flex_1().min_h(px(0)).gap(6);
  for (std::size_t i = 0; i < 12; ++i) {
    // The number in the text makes each card's content different, so a layout kept for one card
    // can't stand in unnoticed for another.
    const std::string body = i == s.changed_card ? s.card_text : "Обновление сборки " + std::to_string(i) + " готово";
    list.child(div()
                   .id("card" + std::to_string(i))
                   .flex_row()
                   .flex_none()
                   .gap(8)
                   .p(s.padding)
                   .bg(s.card_color)
                   .child(text("Игрок " + std::to_string(i)).w(px(90)).flex_none())
                   .child(text(body).id("body" + std::to_string(i)).flex_1())
                   .child(text(std::to_string(i + 1) + " декабря").flex_none()));
  }
  return div()
      .flex_row()
      .font_family(s.font)
      .text_color(s.text_color)
      .child(std::move(sidebar))
      .child(div()
                 .id("main")
                 .flex_1()
                 .flex_col()
                 .p(s.padding)
                 .gap(10)
                 .child(text(s.title).id("title").text_size(s.title_size))
                 .child(std::move(list))
                 .child(div().id("badge").absolute().right(px(8)).top(px(s.badge_top)).p(4).child(text("β"))));
}

// Both results must come from the same tree, since elements are compared by address: boxes taken
// from a cache have to point to the new tree, not to the one they were first laid out for. A
// failed ASSERT here leaves only this helper, and the calling test goes on.
void expect_same_layout(const LayoutResult& got, const LayoutResult& want) {
  ASSERT_EQ(got.boxes.size(), want.boxes.size());
  ASSERT_EQ(got.subtrees.size(), want.subtrees.size());
  // Equal ends mean that both box lists nest in the same way, which a comparison of bounds alone
  // would not show.
  for (std::size_t i = 0; i < got.subtrees.size(); ++i) EXPECT_EQ(got.subtrees[i].end, want.subtrees[i].end) << i;
  for (std::size_t i = 0; i < got.boxes.size(); ++i) {
    const LayoutBox& g = got.boxes[i];
    const LayoutBox& w = want.boxes[i];
    SCOPED_TRACE("box " + std::to_string(i) + " " + w.element->element_id());
    EXPECT_EQ(g.element, w.element);
    EXPECT_EQ(g.parent, w.parent);
    // Moving a kept subtree can round differently from laying it out in place, so positions and
    // sizes are compared with a small tolerance.
    EXPECT_NEAR(g.bounds.x, w.bounds.x, 1e-3);
    EXPECT_NEAR(g.bounds.y, w.bounds.y, 1e-3);
    EXPECT_NEAR(g.bounds.width, w.bounds.width, 1e-3);
    EXPECT_NEAR(g.bounds.height, w.bounds.height, 1e-3);
    ASSERT_EQ(g.clip.has_value(), w.clip.has_value());
    if (g.clip) {
      EXPECT_NEAR(g.clip->y, w.clip->y, 1e-3);
      EXPECT_NEAR(g.clip->height, w.clip->height, 1e-3);
    }
    EXPECT_EQ(g.text_style.size, w.text_style.size);
    EXPECT_EQ(g.text_style.color, w.text_style.color);
    // Must stop on a difference, because the lines below read both texts once the first is known
    // to exist.
    ASSERT_EQ(g.text != nullptr, w.text != nullptr);
    if (g.text) {
      EXPECT_EQ(g.text->size, w.text->size);
      ASSERT_EQ(g.text->lines.size(), w.text->lines.size());
      for (std::size_t k = 0; k < g.text->lines.size(); ++k) {
        EXPECT_EQ(g.text->lines[k].line.start, w.text->lines[k].line.start);
        EXPECT_EQ(g.text->lines[k].line.end, w.text->lines[k].line.end);
        ASSERT_EQ(g.text->lines[k].line.spans.size(), w.text->lines[k].line.spans.size());
        if (!g.text->lines[k].line.spans.empty()) {
          // The colour is stored in the shaped line as well as in the text style, so a line kept
          // from before a colour change would show here.
          EXPECT_EQ(g.text->lines[k].line.spans[0].color, w.text->lines[k].line.spans[0].color);
        }
      }
    }
  }
}

TEST(LayoutCacheTest, AnUnchangedTreeIsCopiedFromTheLastLayout) {
  TextSystem text;
  LayoutCache cache;
  ScrollHandle handle;
  Element first = build_screen({}, handle);
  const LayoutResult a = compute_layout(first, {800, 600}, &text, cache);
  // With an empty cache there is nothing to take over, so each box is laid out.
  EXPECT_EQ(cache.last_stats().boxes_laid_out, a.boxes.size());
  const ScrollHandle::State state = handle.state();
  Element again = build_screen({}, handle);  // a new tree, equal to the first
  const LayoutResult b = compute_layout(again, {800, 600}, &text, cache);
  EXPECT_EQ(cache.last_stats().boxes_laid_out, 0u);
  EXPECT_EQ(cache.last_stats().boxes_reused, b.boxes.size());
  // Reuse has to come before measuring: no text may be measured just to find out that nothing
  // changed.
  EXPECT_EQ(cache.last_stats().measured, 0u);
  expect_same_layout(b, compute_layout(again, {800, 600}, &text));
  // The scroll container's view is restored as well.
  EXPECT_EQ(handle.state().max_offset, state.max_offset);
  EXPECT_EQ(handle.state().children, state.children);
}

// After each change the kept layout must give way: the result equals a layout
// of the changed tree from nothing, and only paint changes reuse every box.
TEST(LayoutCacheTest, ChangesAreNeverAnsweredFromAStaleLayout) {
  struct Case {
    const char* name;
    // A change may touch the screen's fields, the window size or the scroll handle, the three
    // inputs of a layout that vary here.
    std::function<void(Screen&, Size&, const ScrollHandle&)> change;
    bool paint_only = false;
  };
  const std::vector<Case> cases = {
      {"title text", [](Screen& s, Size&, const ScrollHandle&) { s.title = "Квендархольм — обновление готово к игре"; }},
      {"one card's text wraps onto more lines",
       [](Screen& s, Size&, const ScrollHandle&) { s.card_text += ", а списки изменений лежат рядом с каждой сборкой"; }},
      {"sidebar width", [](Screen& s, Size&, const ScrollHandle&) { s.sidebar_width = 240; }},
      {"padding", [](Screen& s, Size&, const ScrollHandle&) { s.padding = 20; }},
      {"inherited text size", [](Screen& s, Size&, const ScrollHandle&) { s.title_size = 28; }},
      {"inherited font family", [](Screen& s, Size&, const ScrollHandle&) { s.font = "Liberation Serif"; }},
      {"inherited text colour (laid-out text carries it)",
       [](Screen& s, Size&, const ScrollHandle&) { s.text_color = {1, 0.5f, 0, 1}; }},
      {"absolute inset", [](Screen& s, Size&, const ScrollHandle&) { s.badge_top = 30; }},
      {"window width", [](Screen&, Size& v, const ScrollHandle&) { v.width = 640; }},
      {"window height", [](Screen&, Size& v, const ScrollHandle&) { v.height = 420; }},
      {"scroll offset", [](Screen&, Size&, const ScrollHandle& h) { h.set_offset({0, 60}); }},
      {"card background (paint only)", [](Screen& s, Size&, const ScrollHandle&) { s.card_color = {0.3f, 0, 0, 1}; },
       true},
  };
  TextSystem text;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cache, handle and screen are new for each case, so the counts below belong to a single
    // change.
    LayoutCache cache;
    ScrollHandle handle;
    Screen screen;
    Size viewport{800, 600};
    Element before = build_screen(screen, handle);
    (void)compute_layout(before, viewport, &text, cache);
    // Applied between the two layouts, so the cache holds the state from before the change when
    // the second one starts.
    c.change(screen, viewport, handle);
    Element after = build_screen(screen, handle);
    const LayoutResult kept = compute_layout(after, viewport, &text, cache);
    const LayoutCache::Stats stats = cache.last_stats();
    // Copied before the next call, because the layout without a cache writes its own view into the
    // same handle. Read later, both sides of the comparisons below would be that layout's.
    const ScrollHandle::State kept_scroll = handle.state();
    const LayoutResult fresh = compute_layout(after, viewport, &text);
    expect_same_layout(kept, fresh);
    EXPECT_EQ(kept_scroll.max_offset, handle.state().max_offset);
    EXPECT_EQ(kept_scroll.offset, handle.state().offset);
    EXPECT_EQ(kept_scroll.viewport, handle.state().viewport);
    if (c.paint_only) {
      EXPECT_EQ(stats.boxes_laid_out, 0u);
    } else {
      // A count of 0 would mean that the change went unnoticed and the old layout was copied.
      EXPECT_GT(stats.boxes_laid_out, 0u);
    }
  }
}

TEST(LayoutCacheTest, OneChangedCardLaysOutLittleMoreThanItsOwnPath) {
  TextSystem text;
  LayoutCache cache;
  ScrollHandle handle;
  Screen screen;
  Element before = build_screen(screen, handle);
  const LayoutResult a = compute_layout(before, {800, 600}, &text, cache);
  // Replaces the text of card 3 and leaves the rest of the screen equal.
  screen.card_text = "Сервер закрыт на обслуживание";
  Element after = build_screen(screen, handle);
  const LayoutResult b = compute_layout(after, {800, 600}, &text, cache);
  // The root, the main column, the list and the card with its three texts;
  // the sidebar, the title, the badge and the other cards are copied.
  EXPECT_LE(cache.last_stats().boxes_laid_out, 8u);
  // The counterpart of the limit above: boxes outside the changed path must be counted as reused,
  // not merely left out of the laid-out count.
  EXPECT_GE(cache.last_stats().boxes_reused, b.boxes.size() - 8);
  // The cache takes the boxes laid out again, not the unchanged subtrees
  // beneath them once more.
  EXPECT_EQ(cache.last_stats().boxes_kept, cache.last_stats().boxes_laid_out);
  EXPECT_NE(a.bounds_of("body3")->width, 0);
  expect_same_layout(b, compute_layout(after, {800, 600}, &text));
  // Kept subtrees made of kept subtrees come back whole: the new tree again,
  // then the first one.
  for (Element* tree : {&after, &before}) {
    // The cache must still answer for the earlier tree after the later one was laid out, so it
    // can't hold the latest layout alone.
    const LayoutResult again = compute_layout(*tree, {800, 600}, &text, cache);
    EXPECT_EQ(cache.last_stats().boxes_laid_out, 0u);
    EXPECT_EQ(cache.last_stats().boxes_kept, 0u);
    expect_same_layout(again, compute_layout(*tree, {800, 600}, &text));
  }
}

// A text engine that counts what is asked of it, per text.
class CountingEngine final : public TextEngine {
 public:
  // Keeps a reference, so the inner text system must outlive this engine.
  explicit CountingEngine(TextSystem& inner) : m_inner(inner) {}
  // Shaping is passed on without being counted or scaled. The tests that use this engine look only
  // at measure and layout.
  ShapedLine shape_line(std::string_view t, float size, std::span<const TextRun> runs) override {
    return m_inner.shape_line(t, size, runs);
  }
  ShapedLine shape_line_truncated(std::string_view t, float size, std::span<const TextRun> runs, float width,
                                  std::string_view ellipsis) override {
    return m_inner.shape_line_truncated(t, size, runs, width, ellipsis);
  }
  TextLayout layout(std::string_view t, float size, std::span<const TextRun> runs, const LayoutOptions& o) override {
    ++layouts[std::string(t)];
    // The scale is applied here and in measure alike, so the widths an element is sized by agree
    // with the lines it then gets.
    return m_inner.layout(t, size * scale, runs, o);
  }
  ContentWidths measure(std::string_view t, float size, std::span<const TextRun> runs) override {
    ++measures[std::string(t)];
    return m_inner.measure(t, size * scale, runs);
  }
  // Raising `fonts` moves the sum on just as a real new font would, without touching the shared
  // inner system.
  [[nodiscard]] std::uint64_t generation() const override { return m_inner.generation() + fonts; }
  // Keyed by the text itself. Reading a text that was never asked for gives 0.
  std::map<std::string, int> layouts;
  std::map<std::string, int> measures;
  float scale = 1;         // text drawn this much larger than asked
  std::uint64_t fonts = 0;  // faces added on top of the inner system's

 private:
  TextSystem& m_inner;
};

// Flex items nested in rows and columns are measured at every level (their
// min- and max-content widths, their heights at trial widths): each answer is
// computed once per layout, however deep the nesting.
TEST(LayoutCacheTest, NestedFlexItemsAreMeasuredOncePerQuestion) {
  TextSystem system;
  const std::string words = "Сервер открыт для игроков с версией 1.21.1";
  auto nested = [&](int depth) {
    Element e = text(words);
    for (int d = 0; d < depth; ++d) {
      // Rows and columns alternate, so an item's width is decided along the main axis at one level
      // and across it at the next.
      Element box = d % 2 == 0 ? div().flex_row() : div().flex_col();
      e = std::move(box).p(2).child(std::move(e)).child(text("x").flex_none());
    }
    return div().font_family("Liberation Sans").flex_col().child(std::move(e));
  };
  // If each level asked its child just twice, the count would double with each step: 4 at depth 2,
  // 64 at depth 6 and 4096 at depth 12. Using the same limits for all three depths shows that the
  // work doesn't grow this way.
  for (int depth : {2, 6, 12}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    // A new engine for each depth starts the counts at zero. No cache is passed either, so the
    // limits must hold within a single layout.
    CountingEngine engine(system);
    Element tree = nested(depth);
    (void)compute_layout(tree, {300, 600}, &engine);
    EXPECT_EQ(engine.measures[words], 1);
    // A layout depends on the width it is tried at, so a few are allowed, but their number must
    // not rise with the depth.
    EXPECT_LE(engine.layouts[words], 3);
  }
}

// A custom element may answer differently while its element stays the same:
// it is asked again by every layout, and what holds it is laid out anew.
TEST(LayoutCacheTest, CustomElementsAreAskedByEveryLayout) {
  struct Growing final : CustomElement {
    float width = 40;
    // Gives the same minimum and maximum width, so the box has just one width to take, and a
    // height of 10 at any width.
    IntrinsicSize request_layout(const TextStyle&) override {
      return {width, width, [](float) { return 10.0f; }};
    }
    void paint(Bounds, Scene&, Window&) override {}
  };
  // Both trees share this one object. Changing its width leaves the trees equal to look at, so
  // only asking the element again can reveal the new value.
  auto growing = std::make_shared<Growing>();
  LayoutCache cache;
  auto build = [&] { return div().child(div().id("holder").flex_row().child(custom(growing).id("custom"))); };
  Element a = build();
  EXPECT_FLOAT_EQ(compute_layout(a, {400, 300}, nullptr, cache).bounds_of("custom")->width, 40);
  growing->width = 90;
  Element b = build();
  // An answer of 40 would mean that "holder" was copied from the first layout.
  EXPECT_FLOAT_EQ(compute_layout(b, {400, 300}, nullptr, cache).bounds_of("custom")->width, 90);
}

// A font added after a layout can change every measurement: the text
// engine's generation moves on, and nothing kept from before is used.
TEST(LayoutCacheTest, ANewTextGenerationDropsWhatWasKept) {
  TextSystem system;
  CountingEngine engine(system);
  LayoutCache cache;
  // Takes no parameters, so the two trees are equal and only the engine's generation tells the
  // second layout that the kept one no longer holds.
  auto build = [] {
    return div().font_family("Liberation Sans").child(div().id("label").flex_none().child(qh_gui::text("Квенталь")));
  };
  Element a = build();
  const float before = compute_layout(a, {400, 300}, &engine, cache).bounds_of("label")->width;
  engine.scale = 2;  // as if a new face drew the text twice as wide
  ++engine.fonts;
  Element b = build();
  // Glyph widths at twice the size need not be exactly double, hence the wide tolerance. A stale
  // layout would still miss it by the whole former width.
  EXPECT_NEAR(compute_layout(b, {400, 300}, &engine, cache).bounds_of("label")->width, 2 * before, 0.5);
  // The text system's generation moves on with every font it is given.
  const std::uint64_t generation = system.generation();
  std::ifstream in(std::string(QH_GUI_FONT_DIR) + "/Onest-Regular.ttf", std::ios::binary);
  // Reads the raw bytes to the end of the stream. The file is opened in binary mode so that no
  // platform translates line endings inside the font data.
  const std::vector<std::uint8_t> font{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_TRUE(system.add_font(std::span<const std::uint8_t>(font)).has_value());
  EXPECT_GT(system.generation(), generation);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
