// The footer line, the version corner and the letter-spaced text on the
// headless platform with the embedded Onest.
#include "qh_ui/views/footer.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <qh_gui/services.hpp>
#include <qh_gui/text.hpp>

#include "main_window_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_gui::Bounds;
using qh_ui::testing::MainWindow;
using qh_ui::views::footer::letter_spaced_text;

// The year in local time; tm_year counts from 1900, so 126 gives 2026.
int this_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// The service is stored behind a base type, and shape_line is needed from the concrete one. The
// cast to a reference throws std::bad_cast if another kind is installed.
qh_gui::TextSystem& fonts(qh_gui::App& cx) {
  return dynamic_cast<qh_gui::TextSystem&>(*cx.global<qh_gui::ElementServices>().text);
}

TEST(Footer, OneCentredLineSixteenPixelsBelowTheBoxTop) {
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    MainWindow m(scale);
    // A fixed year pins the exact wording; the window itself is compared with the current year
    // further down.
    EXPECT_EQ(qh_ui::views::footer::footer_text(2026), "© 2026 Quendarholm · Ролевой сервер Minecraft");
    const Bounds box = m.bounds("footer-box");
    const Bounds line = m.bounds("footer-text");
    EXPECT_EQ(line.y, box.y + 16);
    EXPECT_EQ(line.height, 14);
    EXPECT_NEAR(line.x + line.width / 2, box.x + box.width / 2, 0.5);
    const std::string text = qh_ui::views::footer::footer_text(this_year());
    // Shapes the same text on its own at size 11 and weight 400. A line of that width was neither
    // cut nor spaced out.
    const auto shaped = fonts(*m.t).shape_line(text, 11, qh_gui::TextRun{.font = {"Onest", 400}});
    EXPECT_NEAR(line.width, shaped.width, 0.01);
    // Without this flag the colour checks would pass when the loop skips all the runs.
    bool found = false;
    for (const auto& run : m.scene().glyph_runs()) {
      // The version corner can share the footer's rows, so runs that start right of 800 are left
      // out as well.
      if (run.origin.y < box.y || run.origin.y > box.y + box.height || run.origin.x > 800) continue;  // not the corner
      found = true;
      EXPECT_EQ(run.font_size, 11);
      EXPECT_NEAR(run.color.r, 0x52 / 255.0f, 1e-3);
      EXPECT_NEAR(run.color.b, 0x5b / 255.0f, 1e-3);
    }
    EXPECT_TRUE(found);
  }
}

TEST(VersionCorner, OneOrTwoLinesEndingSixteenPixelsFromTheCorner) {
  struct Case {
    std::optional<std::string> game;
    // A line is 13 high with 4 between two lines, so both versions give 13 + 4 + 13 = 30.
    float height;
  } cases[] = {{std::nullopt, 13}, {std::string("Fabric 1.21.8"), 13 + 4 + 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game.value_or("none"));
    MainWindow m;
    m.stores().info.update(*m.t, [&](auto& info, auto& icx) {
      info.launcher_version = "Launcher v2.0.0";
      info.game_version = c.game;
      // Changing the store's fields alone redraws nothing; the notification tells its observers.
      icx.notify();
    });
    m.run();
    const Bounds corner = m.bounds("version-corner");
    EXPECT_NEAR(corner.x + corner.width, 1000 - 16, 1e-3);
    EXPECT_NEAR(corner.y + corner.height, 700 - 16, 1e-3);
    EXPECT_NEAR(corner.height, c.height, 1e-3);
    // The expected width of a spaced line: its plain width plus 0.2 a character. "Launcher v2.0.0"
    // has 15 characters and gains 3.
    const auto wide = [&](const std::string& s) {
      const auto line = fonts(*m.t).shape_line(s, 10, qh_gui::TextRun{.font = {"Onest", 400}});
      return line.width + 0.2f * static_cast<float>(s.size());  // ASCII: one byte a character
    };
    // The wider line sets the width of the corner.
    EXPECT_NEAR(corner.width, std::max(wide("Launcher v2.0.0"), c.game ? wide(*c.game) : 0.0f), 1e-3);
  }
}

// A window that shows one spaced line in red.
struct Spaced {
  std::string text;
  // The red is set on the outer box only, so a red glyph run shows that the spaced text inherits
  // its colour.
  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<Spaced>&) {
    return qh_gui::div()
        .size_full()
        .text_color({1, 0, 0, 1})
        .child(qh_gui::div().id("spaced-box").child(letter_spaced_text(text, 10, 400, 0.2f, 13, window).id("spaced")));
  }
};

// Keeps a hold on the text system the window uses, so the expected positions come from the same
// fonts as the painted ones.
struct SpacedLine : ::testing::Test {
  qh_gui::TestApp t;
  std::shared_ptr<qh_gui::TextSystem> text = std::make_shared<qh_gui::TextSystem>();

  SpacedLine() {
    qh_gui::install_text_system(*t, text);
    qh_ui::assets::register_fonts(*t);
  }
  // The spaced line of `s`: its box and glyph runs.
  std::pair<Bounds, std::vector<qh_gui::GlyphRun>> show(std::string s) {
    // The window is opened anew for each call and run until idle, since bounds and glyph runs
    // exist only after a paint.
    auto handle = t->open_window(qh_gui::WindowOptions{.bounds = qh_gui::WindowBounds::centered({400, 100})},
                                 [&](qh_gui::Window&, qh_gui::App& cx) {
                                   return qh_gui::AnyView(cx.new_entity<Spaced>([&](auto&) { return Spaced{s}; }));
                                 });
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(handle.has_value());
    t.run_until_parked();
    auto* w = t->find_window(*handle);
    return {*w->element_bounds("spaced"), t.window(*handle)->last_scene().glyph_runs()};
  }
  // The same text without spacing, at the size and weight that Spaced uses, as the base for the
  // expected numbers.
  qh_gui::ShapedLine shaped(const std::string& s) {
    return text->shape_line(s, 10, qh_gui::TextRun{.font = {"Onest", 400}});
  }
};

TEST_F(SpacedLine, EveryCharacterMovesBySpacingTimesItsOrdinal) {
  const auto plain = shaped("abcde");
  const auto [box, runs] = show("abcde");
  // Five characters add 5 × 0.2 = 1, so the last one also has its space behind it, although no
  // glyph follows.
  EXPECT_NEAR(box.width, plain.width + 1.0f, 1e-4);
  EXPECT_EQ(box.height, 13);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].glyphs.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // The first glyph stays put and the last moves by 4 × 0.2 = 0.8.
    EXPECT_NEAR(runs[0].glyphs[i].position.x, plain.glyphs[i].x + 0.2f * static_cast<float>(i), 1e-4);
  }
  // The baseline is centred in the 13 px line box; the colour is inherited.
  EXPECT_NEAR(runs[0].origin.y, box.y + (13 - plain.ascent - plain.descent) / 2 + plain.ascent, 1e-4);
  EXPECT_EQ(runs[0].origin.x, box.x);
  EXPECT_EQ(runs[0].color, (qh_gui::Rgba{1, 0, 0, 1}));
}

TEST_F(SpacedLine, ColourEmojiKeepTheirPlaceButAreNotDrawn) {
  const std::string s = "a\U0001F600b";
  const auto plain = shaped(s);
  const auto [box, runs] = show(s);
  // Spacing counts characters, not bytes: three characters in six bytes add 3 × 0.2 = 0.6.
  EXPECT_NEAR(box.width, plain.width + 0.6f, 1e-4);
  // The text may be painted in several runs, so the glyphs are gathered before they are counted.
  std::vector<qh_gui::PositionedGlyph> drawn;
  for (const auto& r : runs) {
    EXPECT_FALSE(text->is_color(r.font));
    drawn.insert(drawn.end(), r.glyphs.begin(), r.glyphs.end());
  }
  ASSERT_EQ(drawn.size(), 2u);
  // The emoji is not drawn but still counts, so the b is third and moves by 2 × 0.2 = 0.4.
  EXPECT_NEAR(drawn[1].position.x, plain.glyphs.back().x + 0.4f, 1e-4);
}

TEST_F(SpacedLine, EmptyTextIsAnEmptyBox) {
  // show() dereferences the element's bounds, so this also needs the empty line to be laid out.
  const auto [box, runs] = show("");
  EXPECT_EQ(box.width, 0);
  EXPECT_TRUE(runs.empty());
}

}  // namespace

}  // namespace QH_TEST_FILE
