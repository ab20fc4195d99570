/*
 * Checks the text of a settings paragraph from its parts up to the drawn result: which font family
 * each stretch gets, where lines break, how fractional line heights round, and how a paragraph
 * with a line limit comes out in a window. The line and paragraph tests measure with a text engine
 * holding the Onest faces and derive their widths from it, so no pixel width of a word is written
 * down. The paragraph test then uses all of these together, with rounded line heights and a cut
 * last line.
 */
#include "qh_ui/modals/settings/para.hpp"

#include <gtest/gtest.h>

#include <qh_gui/headless.hpp>
#include <qh_gui/services.hpp>
#include <qh_gui/text.hpp>
#include <qh_gui/view.hpp>

#include "qh_ui/assets.hpp"
#include "qh_ui/widgets/builders.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_ui::modals::settings::para::font_runs;
using qh_ui::widgets::LineRange;
using qh_ui::widgets::wrap_lines;

const qh_gui::Rgba kWhite{1, 1, 1, 1};

// The same engine has to serve for measuring the expected widths and for wrapping; different faces
// would make limits such as "one pixel too narrow" meaningless.
std::shared_ptr<qh_gui::TextSystem> onest_only() {
  auto text = std::make_shared<qh_gui::TextSystem>();
  for (const char* f : {"fonts/Onest-Regular.ttf", "fonts/Onest-Medium.ttf", "fonts/Onest-SemiBold.ttf",
                        "fonts/Onest-Bold.ttf"}) {
    EXPECT_TRUE(text->add_font(qh_ui::assets::Assets::get(f)->contents).has_value());
  }
  return text;
}

// Lengths are UTF-8 bytes, not characters. In the second case the six Cyrillic letters take 12
// bytes and the remaining eleven characters one each, which makes 23. Neighbours of the same
// family share one run, and white space goes to Onest even after an Arial character.
TEST(FontRuns, FamiliesAndLengths) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::size_t, std::string>> runs;
  } cases[] = {
      {"empty", "", {}},
      {"Cyrillic, Latin, digits and punctuation", "Привет, world 42!", {{23, "Onest"}}},
      {"CJK between two words", "ab 世 cd", {{3, "Onest"}, {3, "Arial"}, {3, "Onest"}}},
      {"a space after an Arial character is Onest", "世 ", {{3, "Arial"}, {1, "Onest"}}},
      {"trade mark and numero are Onest", "\u2122\u2116", {{6, "Onest"}}},
      {"left arrow is Arial, up and down Onest", "\u2191\u2190\u2193",
       {{3, "Onest"}, {3, "Arial"}, {3, "Onest"}}},
      {"an emoji", "a\U0001F600", {{1, "Onest"}, {4, "Arial"}}},
      {"combining grave U+0300 is Arial, acute U+0301 Onest", "\u0300\u0301", {{2, "Arial"}, {2, "Onest"}}},
      {"ideographic space is white space", "世\u3000", {{3, "Arial"}, {3, "Onest"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto runs = font_runs(c.text, 500, kWhite);
    // Must stop on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(runs.size(), c.runs.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].length, c.runs[i].first);
      EXPECT_EQ(runs[i].family, c.runs[i].second);
      EXPECT_EQ(runs[i].font_weight, 500);
      total += runs[i].length;
    }
    // The runs have to cover the text to its last byte, with nothing left out or counted twice.
    EXPECT_EQ(total, c.text.size());
  }
}

// The rounding is done on the product, not on each line: at 17.5 the bottoms are 17.5, 35 and
// 52.5, rounded to 18, 35 and 53, so the lines are 18, 17 and 18 high. Adding up rounded heights
// would give 54 for the third.
TEST(LineBottoms, FractionalHeightsAddUpWithoutDrift) {
  using qh_ui::modals::settings::para::line_bottom;
  EXPECT_EQ(line_bottom(0, 17), 0);
  EXPECT_EQ(line_bottom(1, 17), 17);
  EXPECT_EQ(line_bottom(3, 17), 51);
  EXPECT_EQ(line_bottom(1, 17.5f), 18);
  EXPECT_EQ(line_bottom(2, 17.5f), 35);
  EXPECT_EQ(line_bottom(3, 17.5f), 53);
}

std::vector<std::string> lines_of(std::string_view text, float width, qh_gui::TextEngine& engine) {
  std::vector<std::string> out;
  // Each range is a begin and an end in bytes, the end not included, hence b - a as the length.
  for (auto [a, b] : wrap_lines(text, 14, 400, width, engine)) out.emplace_back(text.substr(a, b - a));
  return out;
}

TEST(WrapLines, Breaks) {
  auto engine = onest_only();
  // The cases set their limits from these widths: the exact width must still fit, and one pixel
  // less must force a break. The width of 10 stands for a limit too narrow for the word, which
  // then sticks out rather than being split.
  const float word = engine->shape_line("слово", 14, qh_gui::TextRun{}).width;
  const float two = engine->shape_line("слово слово", 14, qh_gui::TextRun{}).width;
  const float compound = engine->shape_line("северо-запад", 14, qh_gui::TextRun{}).width;
  struct Case {
    const char* name;
    std::string text;
    float width;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty text: one empty line", "", 300, {""}},
      {"two newlines: the middle line empty", "один\n\nдва", 300, {"один", "", "два"}},
      {"a word wider than the width stays whole", "переподготовка", 10, {"переподготовка"}},
      {"fits exactly", "слово слово", two, {"слово слово"}},
      {"breaks at the space, spaces vanish", "слово   слово", two - 1, {"слово", "слово"}},
      {"leading spaces are dropped", "  слово", 300, {"слово"}},
      {"breaks after a hyphen between letters", "северо-запад", compound - 1, {"северо-", "запад"}},
      {"never after a hyphen that follows a digit", "12-запад", 10, {"12-запад"}},
      {"never after a hyphen that follows a space", "слово -запад", word + 1, {"слово", "-запад"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines_of(c.text, c.width, *engine), c.lines);
  }
}

// A minimal view around one paragraph. The id is what element_bounds looks up later, and the start
// alignment keeps the paragraph from being stretched, so the measured height is its own.
struct Para {
  std::string text;
  qh_ui::modals::settings::para::ParaStyle style;
  qh_gui::Element render(qh_gui::Window& w, qh_gui::Context<Para>&) {
    return qh_gui::div().items(qh_gui::Align::Start).child(qh_ui::modals::settings::para::paragraph(text, style, w).id("para"));
  }
};

TEST(Paragraph, CapsWithTheRestOnTheLastLine) {
  qh_gui::TestApp t;
  auto engine = onest_only();
  // Comes before the window opens, so that its layout measures with the same engine as `word`.
  qh_gui::install_text_system(*t, engine);
  const float word = engine->shape_line("слово", 14, qh_gui::TextRun{}).width;
  // The width holds one word but not two, so three words would need three lines; the cap of two
  // makes the second line take all the rest. The trailing spaces must not show up in it.
  Para para{"слово слово слово  ", {.max_lines = 2, .font_size = 14, .line_height = 17.5f, .max_width = word + 2}};
  auto w = t->open_window({}, [&](qh_gui::Window&, qh_gui::App& cx) {
    return qh_gui::AnyView(cx.new_entity<Para>([&](auto&) { return para; }));
  });
  t.run_until_parked();
  auto* layout = t->find_window(*w)->last_layout();
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(t->find_window(*w)->element_bounds("para")->height, 35);  // 18 + 17
  std::vector<std::string> shown;
  (void)t->update_window(*w, [&](qh_gui::Window& win, qh_gui::App&) {
    // Built a second time to look at its children, one box per line with the text inside; the
    // laid-out window above gives only the size.
    auto el = qh_ui::modals::settings::para::paragraph(para.text, para.style, win);
    for (const auto& box : el.children()) shown.push_back(box.children().at(0).text_content);
    // Guards the index on the next line. Inside the lambda a failure leaves only the lambda, so
    // the comparison after it still runs.
    ASSERT_EQ(el.children().size(), 2u);
    // The last line keeps its whole text, wider than the paragraph, and leaves the cutting to the
    // ellipsis style.
    EXPECT_EQ(el.children()[1].get_style().text.overflow, qh_gui::TextOverflow::Ellipsis);
  });
  EXPECT_EQ(shown, (std::vector<std::string>{"слово", "слово слово"}));
}

}  // namespace

}  // namespace QH_TEST_FILE
