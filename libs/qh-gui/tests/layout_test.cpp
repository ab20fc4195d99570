// Flexbox layout against the bounds a browser gives for the same CSS
// (tests/layout/expected.json, made by scripts/layout-expectations), and the
// scroll handle's view of a scroll container.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "qh_gui/layout.hpp"
#include "qh_gui/text.hpp"

namespace qh_gui {
namespace {

std::string trim(std::string s) {
  const auto a = s.find_first_not_of(" \t");
  const auto b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

Length length(const std::string& v) {
  if (v == "auto") return kAuto;
  if (v.ends_with("%")) return pct(std::stof(v.substr(0, v.size() - 1)));
  if (v.ends_with("px")) return px(std::stof(v.substr(0, v.size() - 2)));
  return px(std::stof(v));
}

template <class T, class F>
Sides<T> four(const std::string& v, F conv) {
  auto w = words(v);
  if (w.size() == 1) return Sides<T>::all(conv(w[0]));
  if (w.size() == 2) return {conv(w[0]), conv(w[1]), conv(w[0]), conv(w[1])};
  if (w.size() == 3) return {conv(w[0]), conv(w[1]), conv(w[2]), conv(w[1])};
  return {conv(w[0]), conv(w[1]), conv(w[2]), conv(w[3])};
}

Align align(const std::string& v) {
  if (v == "center") return Align::Center;
  if (v == "flex-end" || v == "end") return Align::End;
  if (v == "stretch") return Align::Stretch;
  return Align::Start;
}

Overflow overflow(const std::string& v) {
  if (v == "hidden") return Overflow::Hidden;
  if (v == "scroll") return Overflow::Scroll;
  return Overflow::Visible;
}

// The CSS subset the cases use, as our style.
Style parse_css(const std::string& css) {
  Style s;
  std::istringstream in(css);
  for (std::string decl; std::getline(in, decl, ';');) {
    const auto colon = decl.find(':');
    if (colon == std::string::npos) continue;
    const std::string k = trim(decl.substr(0, colon));
    const std::string v = trim(decl.substr(colon + 1));
    auto fpx = [](const std::string& x) { return length(x).value; };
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
      if (v == "none") {
        s.grow = 0, s.shrink = 0, s.basis = kAuto;
      } else {
        auto w = words(v);
        s.grow = std::stof(w[0]);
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
  ASSERT_GE(cases.size(), 20u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    // The container sits in a viewport larger than any case, at the origin.
    Element container = div().id("container").set_style(parse_css(c["container"].get<std::string>()));
    int n = 0;
    for (const auto& child : c["children"]) container.child(element_from(child, "c" + std::to_string(n++)));
    Element root = div().flex_col().items(Align::Start).child(std::move(container));
    LayoutResult r = compute_layout(root, {1000, 1000}, nullptr);
    const Bounds origin = *r.bounds_of("container");
    for (std::size_t i = 0; i < c["expected"].size(); ++i) {
      const auto& e = c["expected"][i];
      auto b = r.bounds_of("c" + std::to_string(i));
      ASSERT_TRUE(b);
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
  auto build = [&] {
    Element list = scroll_col(handle).id("list").size(px(100), px(50)).p(5);
    for (int i = 0; i < 4; ++i) list.child(div().id("row" + std::to_string(i)).h(px(20)).flex_none());
    return div().child(std::move(list));
  };
  Element tree = build();  // the result points into the tree
  LayoutResult r = compute_layout(tree, {400, 400}, nullptr);
  EXPECT_EQ(handle.child_count(), 4u);
  // 4 rows of 20 and padding 5 + 5 in a 50 px box.
  EXPECT_FLOAT_EQ(handle.max_offset().y, 40);
  EXPECT_EQ(handle.child_bounds(2), (Bounds{5, 45, 90, 20}));
  handle.set_offset({0, 1000});
  EXPECT_FLOAT_EQ(handle.offset().y, 40);
  handle.set_offset({0, 15});
  tree = build();
  r = compute_layout(tree, {400, 400}, nullptr);
  EXPECT_FLOAT_EQ(r.bounds_of("row1")->y, 5 + 20 - 15);
  handle.scroll_to_child(3);  // its bottom (85) at the viewport's bottom (50)
  EXPECT_FLOAT_EQ(handle.offset().y, 35);
  handle.scroll_to_child(0);
  EXPECT_FLOAT_EQ(handle.offset().y, 5);
  tree = build();
  r = compute_layout(tree, {400, 400}, nullptr);
  // Children of a clipping container carry its padding box as their clip.
  EXPECT_EQ(r.find("row0")->clip, (Bounds{0, 0, 100, 50}));
}

TEST(LayoutTest, EllipsisCutsSingleLineTextAtTheBoxWidth) {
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
    for (const LayoutBox& b : r.boxes)
      if (b.text) box = &b;
    ASSERT_NE(box, nullptr);
    const TextLayout& l = *box->text;
    ASSERT_EQ(l.lines.size(), 1u);
    const ShapedLine& line = l.lines[0].line;
    // Cut inside the 112 px content box, ending in the ellipsis.
    EXPECT_LE(l.lines[0].x + line.width, 112.01f);
    EXPECT_GT(line.width, 60.0f);
    ASSERT_FALSE(line.glyphs.empty());
    EXPECT_LT(line.glyphs.back().index, title.size());
    const ShapedLine full = text.shape_line(title, 14, TextRun{.font = {"Liberation Sans", 400}});
    EXPECT_LT(line.glyphs.size(), full.glyphs.size());
    EXPECT_FLOAT_EQ(r.bounds_of("label")->height, l.line_height + 8);  // one line high
  }
  // A text that fits is left whole.
  Element fits = div().child(div().w(px(80)).font_family("Liberation Sans").child(qh_gui::text("Сервер").ellipsis()));
  LayoutResult r = compute_layout(fits, {400, 300}, &text);
  EXPECT_EQ(r.boxes.back().text->lines.at(0).line.glyphs.size(),
            text.shape_line("Сервер", 14, TextRun{.font = {"Liberation Sans", 400}}).glyphs.size());
}

}  // namespace
}  // namespace qh_gui
