// Text shaping, layout and fonts with the embedded Onest faces, no display.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qh_gui/text.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

// Reads the whole file as raw bytes. The binary flag keeps platforms that translate line ends from
// altering the font data. A file that cannot be opened gives an empty vector and no exception, so
// callers check for emptiness before they register the face.
std::vector<std::uint8_t> read_font(const char* name) {
  std::ifstream in(std::string(QH_GUI_FONT_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One TextSystem serves the whole suite, so the four faces are read and registered once. Whatever
// that system caches or counts carries over from test to test, in whatever order they run: a test
// that looks at a counter must compare two readings of it, not expect an absolute number.
class TextTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_text = new TextSystem();
    for (const char* f : {"Onest-Regular.ttf", "Onest-Medium.ttf", "Onest-SemiBold.ttf", "Onest-Bold.ttf"}) {
      // The buffer dies at the end of each pass, so registration with the default mode must not go
      // on reading from it afterwards.
      const auto bytes = read_font(f);
      ASSERT_FALSE(bytes.empty()) << f;
      ASSERT_TRUE(s_text->add_font(std::span<const std::uint8_t>(bytes)).has_value()) << f;
    }
  }
  static void TearDownTestSuite() {
    delete s_text;
    // Clearing the pointer lets SetUpTestSuite start afresh if the suite is run again in the same
    // process.
    s_text = nullptr;
  }
  static TextSystem& text() { return *s_text; }
  static inline TextSystem* s_text = nullptr;
  // Not static, unlike the text system: each test gets its own regular-weight run. Tests that need
  // another weight, colour or decoration copy it and change the copy.
  TextRun style{.font = {"Onest", 400}};
};

TEST_F(TextTest, RegisteredFacesAreFoundByFamilyAndNearestWeight) {
  const FontId regular = text().resolve({"Onest", 400});
  // The lower-case name must find the same family, so that the weight alone decides the face.
  const FontId bold = text().resolve({"onest", 700});
  EXPECT_NE(regular, bold);
  EXPECT_EQ(text().family_name(regular), "Onest");
  // Nearest weight; between two, the heavier from 500 up.
  EXPECT_EQ(text().resolve({"Onest", 550}), text().resolve({"Onest", 600}));
  // 650 lies exactly between 600 and 700, so the heavier one wins. 300 and 900 lie outside the
  // registered range of 400 to 700 and go to its nearest end.
  EXPECT_EQ(text().resolve({"Onest", 650}), bold);
  EXPECT_EQ(text().resolve({"Onest", 300}), regular);
  EXPECT_EQ(text().resolve({"Onest", 900}), bold);
  EXPECT_FALSE(text().is_synthetic_oblique(regular));
  // No italic face: the regular one drawn oblique.
  EXPECT_TRUE(text().is_synthetic_oblique(text().resolve({"Onest", 400, FontStyle::Italic})));
  // Empty input is reported as an error and registers no face.
  EXPECT_FALSE(text().add_font(std::span<const std::uint8_t>()).has_value());
}

// A face registered from bytes the caller overwrites afterwards (copied) or
// from bytes that stay (static, read in place) shapes and draws as the
// suite's faces do.
TEST_F(TextTest, FacesFromCopiedAndStaticBytesShapeAndDrawAlike) {
  // In the static mode the system reads these bytes in place, so they must outlive it. A
  // function-local static outlasts the systems made in the loop below.
  static const std::vector<std::uint8_t> kept = read_font("Onest-Medium.ttf");
  ASSERT_FALSE(kept.empty());
  const TextRun medium{.font = {"Onest", 500}};
  // The reference comes from the suite's system. Weight 500 is asked for because it is the exact
  // weight of the one face the small systems below hold, so that no nearest-weight choice comes
  // in.
  const ShapedLine expected = text().shape_line("Игра 42", 18, medium);
  ASSERT_FALSE(expected.glyphs.empty());
  // The key holds the size in quarters: text shaped at 18 needs 18 * 4 = 72.
  const auto expected_bitmap =
      text().rasterize({.font = expected.glyphs[0].font, .glyph_id = expected.glyphs[0].glyph_id, .size_quarters = 72});
  ASSERT_TRUE(expected_bitmap.has_value());
  for (const TextSystem::Bytes hold : {TextSystem::Bytes::Copied, TextSystem::Bytes::Static}) {
    SCOPED_TRACE(hold == TextSystem::Bytes::Copied ? "copied" : "static");
    TextSystem system;
    // A fresh copy for each pass, since the previous pass has overwritten its own.
    std::vector<std::uint8_t> scratch = kept;
    const std::span<const std::uint8_t> bytes = hold == TextSystem::Bytes::Copied ? std::span<const std::uint8_t>(scratch)
                                                                                  : std::span<const std::uint8_t>(kept);
    ASSERT_TRUE(system.add_font(bytes, hold).has_value());
    // Zeroing comes after registration and before the first shaping. In the copied pass a system
    // that still read the caller's buffer would now find zeros and give other glyphs; in the
    // static pass the span points at the kept bytes, which stay as they are.
    std::fill(scratch.begin(), scratch.end(), std::uint8_t{0});
    const ShapedLine line = system.shape_line("Игра 42", 18, medium);
    EXPECT_EQ(system.family_name(system.resolve(medium.font)), "Onest");
    // This must stop the test when the counts differ, because the loop indexes both lines with the
    // same i. Font ids are not compared: they come from two separate systems.
    ASSERT_EQ(line.glyphs.size(), expected.glyphs.size());
    for (std::size_t i = 0; i < line.glyphs.size(); ++i) {
      EXPECT_EQ(line.glyphs[i].glyph_id, expected.glyphs[i].glyph_id);
      EXPECT_FLOAT_EQ(line.glyphs[i].advance, expected.glyphs[i].advance);
    }
    const auto bitmap =
        system.rasterize({.font = line.glyphs[0].font, .glyph_id = line.glyphs[0].glyph_id, .size_quarters = 72});
    ASSERT_TRUE(bitmap.has_value());
    // Equal pixels show that the outlines too are read from intact data, which glyph ids and
    // advances alone would not.
    EXPECT_EQ(bitmap->pixels, expected_bitmap->pixels);
  }
}

TEST_F(TextTest, StandInFamiliesAndPerCodePointFallbackComeFromFontconfig) {
  // These names hold only on a machine where fontconfig knows the Liberation families and a colour
  // emoji font. None of them is registered by the suite.
  EXPECT_EQ(text().family_name(text().resolve({"Segoe UI", 400})), "Liberation Sans");
  EXPECT_EQ(text().family_name(text().resolve({"Arial", 400})), "Liberation Sans");
  EXPECT_EQ(text().family_name(text().resolve({"Consolas", 400})), "Liberation Mono");
  // Onest draws Cyrillic itself; an emoji comes from the colour emoji font.
  EXPECT_EQ(text().font_for(style.font, U'Ж'), text().resolve(style.font));
  const FontId emoji = text().font_for(style.font, U'\U0001F600');
  EXPECT_NE(emoji, text().resolve(style.font));
  EXPECT_TRUE(text().is_color(emoji));
  // The emoji takes four bytes in UTF-8, so the glyphs start at bytes 0, 1 and 5. Changing font in
  // the middle of the line must neither split the emoji nor shift the index of the letter after
  // it.
  const ShapedLine line = text().shape_line("a\U0001F600b", 16, style);
  ASSERT_EQ(line.glyphs.size(), 3u);
  EXPECT_EQ(line.glyphs[1].font, emoji);
  EXPECT_EQ(line.glyphs[1].index, 1u);
  EXPECT_EQ(line.glyphs[2].index, 5u);
  EXPECT_GT(line.glyphs[1].advance, 8.0f);
}

// Glyph indices are byte offsets into the UTF-8 text, not character counts. The pen position of
// each glyph is the sum of the advances before it, and the line's width is the sum of them all.
TEST_F(TextTest, ShapingLatinAndCyrillicGivesByteIndicesAndWidths) {
  struct Case {
    std::string text;
    std::vector<std::size_t> indices;
  };
  // A Cyrillic letter takes two bytes, so four of them start at 0, 2, 4 and 6. In the mixed case
  // the four ASCII bytes "Hi, " come first, and the Cyrillic letters follow at 4, 6 and 8.
  for (const Case& c : {Case{"Play", {0, 1, 2, 3}}, Case{"Игра", {0, 2, 4, 6}}, Case{"Hi, Мир", {0, 1, 2, 3, 4, 6, 8}}}) {
    const ShapedLine line = text().shape_line(c.text, 16, style);
    ASSERT_EQ(line.glyphs.size(), c.indices.size()) << c.text;
    float x = 0;
    for (std::size_t i = 0; i < line.glyphs.size(); ++i) {
      EXPECT_EQ(line.glyphs[i].index, c.indices[i]) << c.text;
      EXPECT_FLOAT_EQ(line.glyphs[i].x, x);
      EXPECT_GT(line.glyphs[i].advance, 0.0f);
      x += line.glyphs[i].advance;
    }
    EXPECT_FLOAT_EQ(line.width, x);
    // At size 16 Onest's ascent is about 16 * 0.970 = 15.5 and its descent about 16 * 0.305 = 4.9,
    // together some 20.4, well inside these limits.
    EXPECT_GT(line.ascent, 10.0f);
    EXPECT_GT(line.descent, 2.0f);
    EXPECT_LT(line.ascent + line.descent, 24.0f);
  }
  // Widths scale with the size; bold is wider than regular.
  const float w16 = text().shape_line("Играть", 16, style).width;
  // Doubling the size must double the width, so advances may not be rounded to whole pixels at
  // either size.
  EXPECT_NEAR(text().shape_line("Играть", 32, style).width, 2 * w16, 0.01f);
  TextRun bold = style;
  bold.font.weight = 700;
  EXPECT_GT(text().shape_line("Играть", 16, bold).width, w16);
}

TEST_F(TextTest, ByteIndexAndXRoundTrip) {
  const std::string s = "Сервер Quendar — онлайн";
  const ShapedLine line = text().shape_line(s, 14, style);
  // Below zero, so that the first glyph at x = 0 passes the strict comparison.
  float last = -1;
  for (const ShapedGlyph& g : line.glyphs) {
    const float x = line.x_for_index(g.index);
    EXPECT_GT(x, last);
    last = x;
    EXPECT_EQ(line.closest_index_for_x(x), g.index);
    // The two lookups answer different questions. The closest index is the nearer glyph edge, as a
    // caret needs, so 0.4 of the way across still gives the left edge. The plain index is the
    // glyph that contains x, so the middle of the glyph gives that glyph.
    EXPECT_EQ(line.closest_index_for_x(x + g.advance * 0.4f), g.index);
    EXPECT_EQ(line.index_for_x(x + g.advance * 0.5f), g.index);
  }
  // The end of the text is a valid index although no glyph starts there. The closest index is
  // clamped to the range from 0 to the text's size, while the plain index has no value beyond the
  // width.
  EXPECT_FLOAT_EQ(line.x_for_index(s.size()), line.width);
  EXPECT_EQ(line.closest_index_for_x(line.width + 50), s.size());
  EXPECT_EQ(line.closest_index_for_x(-5), 0u);
  EXPECT_FALSE(line.index_for_x(line.width + 1).has_value());
}

TEST_F(TextTest, WrapsBetweenWordsAtTheWidthWithHardBreaksAndLineBoxes) {
  const std::string s = "Обновление загружено и проверено\nГотово";
  // The two words fit with one pixel to spare, which keeps rounding from deciding the break and
  // leaves no room for the next word.
  const float width = text().shape_line("Обновление загружено", 14, style).width + 1;
  const TextLayout box = text().layout(s, 14, style, {.wrap_width = width, .line_height = 20});
  ASSERT_EQ(box.lines.size(), 3u);
  // The space at the break stays in the first line's byte range, while the newline after the
  // second line belongs to neither neighbour. Code that maps bytes to lines must count on both.
  EXPECT_EQ(s.substr(box.lines[0].line.start, box.lines[0].line.end - box.lines[0].line.start),
            "Обновление загружено ");
  EXPECT_EQ(s.substr(box.lines[1].line.start, box.lines[1].line.end - box.lines[1].line.start), "и проверено");
  EXPECT_EQ(s.substr(box.lines[2].line.start), "Готово");
  for (const LineBox& l : box.lines) EXPECT_LE(l.line.width, width);
  EXPECT_FLOAT_EQ(box.size.height, 60);
  const ShapedLine& first = box.lines[0].line;
  // At size 14 the ascent of about 13.6 rounds to 14 and the descent of about 4.3 to 4. The box of
  // 20 leaves 2, of which floor(2 / 2) = 1 goes above the text, so the second baseline is at 20 +
  // 1 + 14 = 35.
  EXPECT_FLOAT_EQ(box.lines[1].baseline,
                  20 + std::floor((20 - (std::round(first.ascent) + std::round(first.descent))) / 2) +
                      std::round(first.ascent));
  // Hit testing: a point on the second line finds its bytes, and back.
  const std::size_t i = s.find("проверено");
  // The position given for an index is the top of its line box, not the baseline: the second line
  // starts at 20. One pixel right and ten down lands inside the same glyph and box.
  const Point p = box.position_for_index(i);
  EXPECT_FLOAT_EQ(p.y, 20);
  EXPECT_EQ(box.index_for_position({p.x + 1, p.y + 10}), i);
  // With boxes 20 high, y = 50 falls in the third line, and an x far past its end gives the end of
  // the text.
  EXPECT_EQ(box.index_for_position({1000, 50}), s.size());
  // A word wider than the width is broken between characters.
  const TextLayout narrow = text().layout("Обновление", 14, style, {.wrap_width = 30, .line_height = 20});
  EXPECT_GT(narrow.lines.size(), 2u);
  for (const LineBox& l : narrow.lines) EXPECT_LE(l.line.width, 30.0f);
}

TEST_F(TextTest, UnchangedTextIsShapedOncePerParagraphAcrossLayoutsAndMeasures) {
  const std::string s = "Сервер «Квендархольм» открыт\nЗаходите";
  // A second system with a cache of its own serves as the reference. Comparing the shared system
  // with itself could not show that a cached line equals a newly shaped one.
  TextSystem fresh;
  for (const char* f : {"Onest-Regular.ttf"}) {
    const auto bytes = read_font(f);
    ASSERT_TRUE(fresh.add_font(std::span<const std::uint8_t>(bytes)).has_value());
  }
  // The counter runs over the whole suite, so only differences count. The first one is 2 only if
  // no other test has laid out these same paragraphs at size 14 in this style on the shared
  // system; a new test should use other words.
  const auto before = text().lines_shaped();
  const TextLayout wide = text().layout(s, 14, style, {.wrap_width = 400, .line_height = 20});
  const auto after_first = text().lines_shaped();
  EXPECT_EQ(after_first - before, 2u);  // one per paragraph
  (void)text().measure(s, 14, std::span<const TextRun>(&style, 1));
  // Wrapping at 60, at 400 or not at all starts from the same shaped paragraphs: line breaking
  // works on the cached result, so a new width costs no shaping.
  const TextLayout narrow = text().layout(s, 14, style, {.wrap_width = 60, .line_height = 20});
  (void)text().layout(s, 14, style, {.line_height = 20});
  EXPECT_EQ(text().lines_shaped(), after_first);
  // What the cache gives is what shaping gives: byte indices, widths, breaks.
  const TextLayout fresh_narrow = fresh.layout(s, 14, style, {.wrap_width = 60, .line_height = 20});
  // The line and glyph counts must match before the loops index both layouts together.
  ASSERT_EQ(narrow.lines.size(), fresh_narrow.lines.size());
  for (std::size_t i = 0; i < narrow.lines.size(); ++i) {
    SCOPED_TRACE(i);
    const ShapedLine& a = narrow.lines[i].line;
    const ShapedLine& b = fresh_narrow.lines[i].line;
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.end, b.end);
    EXPECT_FLOAT_EQ(a.width, b.width);
    ASSERT_EQ(a.glyphs.size(), b.glyphs.size());
    for (std::size_t g = 0; g < a.glyphs.size(); ++g) EXPECT_EQ(a.glyphs[g].index, b.glyphs[g].index);
  }
  EXPECT_FLOAT_EQ(wide.size.width, fresh.layout(s, 14, style, {.wrap_width = 400, .line_height = 20}).size.width);
  // The same words elsewhere in a text keep their own byte indices.
  const std::string shifted = "Заходите\n" + s;
  const TextLayout later = text().layout(shifted, 14, style, {.line_height = 20});
  // The first paragraph has eight two-byte letters and a newline, so the second starts at byte 17.
  // A cached paragraph holds positions that depend on where it stood, so they must be moved to the
  // new start each time it is used.
  EXPECT_EQ(later.lines[1].line.start, std::string("Заходите\n").size());
  EXPECT_EQ(later.lines[1].line.glyphs.front().index, later.lines[1].line.start);
  // Another colour or size is shaped anew.
  TextRun red = style;
  red.color = {1, 0, 0, 1};
  const auto before_red = text().lines_shaped();
  const TextLayout coloured = text().layout(s, 14, red, {.line_height = 20});
  // Both paragraphs are shaped again for the new colour, which ends up in the line's spans. The
  // new size adds two more, hence 4 counted from the same starting point.
  EXPECT_EQ(text().lines_shaped() - before_red, 2u);
  EXPECT_EQ(coloured.lines[0].line.spans.front().color, red.color);
  (void)text().layout(s, 15, style, {.line_height = 20});
  EXPECT_EQ(text().lines_shaped() - before_red, 4u);
}

TEST_F(TextTest, EllipsisCutsAtACharacterAndFitsTheWidth) {
  const std::string s = "Очень длинное название сборки";
  const ShapedLine whole = text().shape_line(s, 14, style);
  // Text that fits comes back with as many glyphs as before: no ellipsis is added when nothing is
  // cut.
  EXPECT_EQ(text().shape_line_truncated(s, 14, style, whole.width + 1).glyphs.size(), whole.glyphs.size());
  const ShapedLine cut = text().shape_line_truncated(s, 14, style, 100);
  EXPECT_LE(cut.width, 100.0f);
  // The lower bound catches a cut that comes much too early; the upper one alone would accept a
  // lone ellipsis.
  EXPECT_GT(cut.width, 80.0f);
  ASSERT_FALSE(cut.glyphs.empty());
  // The ellipsis is the last glyph, and its index is the byte where the text was cut, so the byte
  // before it is the last one shown.
  const std::size_t shown = cut.glyphs.back().index;
  EXPECT_LT(shown, s.size());
  EXPECT_NE(s[shown - 1], ' ');  // trailing spaces trimmed before the ellipsis
  const ShapedLine dots = text().shape_line("\u2026", 14, style);
  // The ellipsis must end exactly where the line ends: its x plus its own width gives the line's
  // width.
  EXPECT_NEAR(cut.glyphs.back().x, cut.width - dots.width, 0.01f);
  // max_lines cuts a wrapped layout with an ellipsis on its last line.
  const TextLayout clamp = text().layout(s + " " + s, 14, style, {.wrap_width = 120, .line_height = 18, .max_lines = 2});
  ASSERT_EQ(clamp.lines.size(), 2u);
  EXPECT_LE(clamp.lines[1].line.width, 120.0f);
}

TEST_F(TextTest, AClampedParagraphEndsAtTheLastWholeWordBeforeTheEllipsis) {
  const std::string p = "Сервер перезапустится через пять минут: сохраните постройки и заберите награды у торговца";
  // Several widths, so that the cut falls at different places in the sentence and a lucky fit at
  // one of them proves little.
  for (const float width : {150.0f, 183.0f, 210.0f, 260.0f}) {
    SCOPED_TRACE(width);
    const TextLayout clamp = text().layout(p, 14, style, {.wrap_width = width, .line_height = 18, .max_lines = 2});
    ASSERT_EQ(clamp.lines.size(), 2u);
    const ShapedLine& last = clamp.lines[1].line;
    EXPECT_LE(last.width, width);
    // The ellipsis stands where a word ended.
    const std::size_t cut = last.glyphs.back().index;
    ASSERT_LT(cut, p.size());
    EXPECT_EQ(p[cut], ' ') << p.substr(last.start, cut - last.start);
  }
  // A single word longer than the line is still cut inside it.
  const TextLayout word = text().layout(std::string(60, 'w') + " w", 14, style,
                                        {.wrap_width = 80, .line_height = 18, .max_lines = 1});
  ASSERT_EQ(word.lines.size(), 1u);
  EXPECT_LE(word.lines[0].line.width, 80.0f);
  EXPECT_GT(word.lines[0].line.glyphs.size(), 2u);
}

TEST_F(TextTest, EmptyTextAndEmptyParagraphsKeepTheirLineBoxes) {
  const TextLayout empty = text().layout("", 14, style, {.line_height = 20});
  ASSERT_EQ(empty.lines.size(), 1u);
  EXPECT_EQ(empty.size, (Size{0, 20}));
  // The metrics come from the run's font and not from glyphs, so an empty line still has an ascent
  // and its box keeps the full height.
  EXPECT_GT(empty.lines[0].line.ascent, 0.0f);
  EXPECT_EQ(empty.position_for_index(0), (Point{0, 0}));
  // The bytes are a, CR, LF, LF, b. CR and LF together make one break, so the empty paragraph
  // starts at byte 3 and the last line at 4.
  const TextLayout gaps = text().layout("a\r\n\nb", 14, style, {.line_height = 20});
  ASSERT_EQ(gaps.lines.size(), 3u);
  EXPECT_EQ(gaps.lines[1].line.start, 3u);
  EXPECT_EQ(gaps.lines[2].line.start, 4u);
  // y = 25 is inside the second box, from 20 to 40. An empty line has just one index to give, its
  // start.
  EXPECT_EQ(gaps.index_for_position({0, 25}), 3u);
  EXPECT_FLOAT_EQ(gaps.position_for_index(4).y, 40);
}

TEST_F(TextTest, MinAndMaxContentWidths) {
  // The minimum is the widest single word, as if wrapped at each chance. The maximum is the widest
  // paragraph, broken only at the newline, so the short "de" affects neither.
  const ContentWidths w = text().measure("ab Обновление c\nde", 14, std::span<const TextRun>(&style, 1));
  EXPECT_NEAR(w.min_content, text().shape_line("Обновление", 14, style).width, 0.01f);
  EXPECT_NEAR(w.max_content, text().shape_line("ab Обновление c", 14, style).width, 0.01f);
}

TEST_F(TextTest, StyledRunsPaintGlyphRunsAndDecorations) {
  const std::string s = "Войти сейчас";
  std::vector<TextRun> runs{style, style};
  // Run lengths are in bytes: five two-byte letters and a space make 11. The second run keeps its
  // default length and covers the rest of the text.
  runs[0].length = std::string("Войти ").size();
  runs[0].decoration = Decoration::Underline;
  runs[1].color = Rgba{1, 0, 0, 1};
  runs[1].decoration = Decoration::Strikethrough;
  const ShapedLine line = text().shape_line(s, 16, runs);
  Scene scene;
  // The y given to paint is the baseline, not the top of the line, which is why the bars are
  // compared with 30.
  line.paint(scene, {10, 30});
  const auto glyph_runs = scene.glyph_runs();
  ASSERT_EQ(glyph_runs.size(), 2u);
  EXPECT_EQ(glyph_runs[1].color, (Rgba{1, 0, 0, 1}));
  EXPECT_EQ(glyph_runs[0].glyphs.size() + glyph_runs[1].glyphs.size(), line.glyphs.size());
  const auto bars = scene.quads();
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_GT(bars[0].bounds.y, 30.0f);  // underline below the baseline
  EXPECT_LT(bars[1].bounds.y, 30.0f);  // strikethrough above it
  EXPECT_NEAR(bars[0].bounds.x, 10.0f, 0.01f);
  // The second bar must reach the end of the line, which also shows that the second run covers the
  // text to its end.
  EXPECT_NEAR(bars[1].bounds.x + bars[1].bounds.width, 10 + line.width, 0.01f);
}

TEST_F(TextTest, AnUnderlineHasItsOwnColourAStrikethroughTheTexts) {
  // A link's strong text: white glyphs, the underline in the link's colour.
  const Rgba white{0.98f, 0.98f, 0.98f, 1}, link{0.98f, 0.45f, 0.09f, 1}, red{1, 0, 0, 1};
  struct Case {
    const char* name;
    Decoration decoration;
    std::optional<Rgba> underline;
    std::vector<Rgba> bars;  // colours of the 1 px lines, top to bottom
  } cases[] = {
      {"underline in its own colour", Decoration::Underline, link, {link}},
      {"underline in the text's colour", Decoration::Underline, std::nullopt, {white}},
      {"strikethrough keeps the text's colour", Decoration::Strikethrough, link, {white}},
      {"both", Decoration::UnderlineAndStrikethrough, link, {white, link}},
      {"none", Decoration::None, link, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextRun run = style;
    run.color = white;
    run.decoration = c.decoration;
    run.underline_color = c.underline;
    const ShapedLine line = text().shape_line("Сайт", 16, std::span<const TextRun>(&run, 1));
    Scene scene;
    line.paint(scene, {10, 30});
    auto bars = scene.quads();
    // Sorted by height on the screen, so the expected lists do not depend on the order in which
    // paint adds the bars. With both decorations the strikethrough comes first, as it lies higher.
    std::ranges::sort(bars, {}, [](const auto& q) { return q.bounds.y; });
    ASSERT_EQ(bars.size(), c.bars.size());
    for (std::size_t i = 0; i < bars.size(); ++i) {
      EXPECT_EQ(bars[i].background, Background(c.bars[i]));
      EXPECT_EQ(bars[i].bounds.height, 1.0f);
      EXPECT_NEAR(bars[i].bounds.width, line.width, 0.01f);
    }
    ASSERT_EQ(scene.glyph_runs().size(), 1u);
    EXPECT_EQ(scene.glyph_runs()[0].color, white);
    // A state's colour (disabled text) still wins over both.
    Scene state;
    // The optional third argument replaces the colours of the runs for this one paint. The shaped
    // line is the same one as above, so a change of state needs no new shaping.
    line.paint(state, {10, 30}, red);
    for (const auto& q : state.quads()) EXPECT_EQ(q.background, Background(red));
  }
  // Runs differing only in their underline colour are shaped apart.
  TextRun a = style, b = style;
  a.decoration = b.decoration = Decoration::Underline;
  b.underline_color = link;
  EXPECT_FALSE(a == b);
}

TEST_F(TextTest, RasterizesOutlinesObliqueAndColourGlyphs) {
  const ShapedLine line = text().shape_line("Ж", 16, style);
  // 64 is the size in quarters: 16 * 4.
  GlyphKey key{line.glyphs[0].font, line.glyphs[0].glyph_id, 64, 0};
  const auto upright = text().rasterize(key);
  ASSERT_TRUE(upright.has_value());
  EXPECT_EQ(upright->format, RenderImage::Format::Alpha8);
  EXPECT_GT(upright->width, 8);
  EXPECT_NEAR(upright->top, 12, 2);
  // Only the font of the key changes. With no italic face registered the italic id is the regular
  // face drawn oblique, so the glyph id found for the regular one still names the same letter.
  key.font = text().resolve({"Onest", 400, FontStyle::Italic});
  const auto slanted = text().rasterize(key);
  ASSERT_TRUE(slanted.has_value());
  EXPECT_GT(slanted->width, upright->width);  // sheared
  const ShapedLine emoji = text().shape_line("\U0001F600", 16, style);
  const auto colour = text().rasterize({emoji.glyphs[0].font, emoji.glyphs[0].glyph_id, 64, 0});
  ASSERT_TRUE(colour.has_value());
  EXPECT_EQ(colour->format, RenderImage::Format::Rgba8Premultiplied);
  // The colour bitmap is scaled to the size asked for: at 16 its width must lie between 14 and 22.
  EXPECT_NEAR(colour->width, 18, 4);
}

TEST_F(TextTest, BaselinesSitAsChromiumPlacesThem) {
  // Onest's ascent and descent are 0.970 and 0.305 of the size: Chromium rounds
  // each to whole pixels and the half of the leading above the text down.
  struct Case {
    float size, line_height, baseline;
  } cases[] = {
      {14, 20, 15},  // 14 + 4 = 18: one pixel above
      {16, 20, 15},  // 16 + 5 = 21: half a pixel too many, rounded down to one
      {28, 36, 27},  // 27 + 9 = 36: none
      {12, 16, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The row for size 12 works out like this: 11.64 rounds to 12 and 3.66 to 4, which fills the
    // 16 of the line height, so no leading is left and the baseline is at 12.
    const TextLayout box = text().layout("Квендархольм", c.size, style, {.line_height = c.line_height});
    ASSERT_EQ(box.lines.size(), 1u);
    EXPECT_FLOAT_EQ(box.lines[0].baseline, c.baseline);
  }
}

TEST_F(TextTest, GlyphCoverageIsCorrectedForTheTextColourAsChromiumDoes) {
  // Light text on a dark ground gains weight; full and empty coverage stay,
  // and more coverage never gives less.
  struct Case {
    Rgba color;
    std::uint8_t step;
    std::uint8_t half;  // what 128 becomes
  } cases[] = {
      {{1, 1, 1, 1}, 7, 144},  // 128/255 to the power 1/1.2
      {{0.894f, 0.894f, 0.906f, 1}, 7, 144},
      {{0, 0, 0, 1}, 0, 124},  // lifted by the contrast to a, then 1 - (1 - a)^(1/1.2)
      {{0.5f, 0.5f, 0.5f, 1}, 4, 134},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.color.r);
    // The correction depends on a coarse step and not on the exact colour: white and the light
    // grey at 0.894 share step 7 and therefore the same result for 128.
    EXPECT_EQ(text_luminance_step(c.color), c.step);
    EXPECT_EQ(text_coverage(c.step, 0), 0);
    EXPECT_EQ(text_coverage(c.step, 255), 255);
    // For white, 255 * (128 / 255)^(1 / 1.2) is about 143.6, which rounds to 144.
    EXPECT_EQ(text_coverage(c.step, 128), c.half);
    for (int i = 1; i < 256; ++i)
      EXPECT_GE(text_coverage(c.step, static_cast<std::uint8_t>(i)), text_coverage(c.step, static_cast<std::uint8_t>(i - 1)));
  }
  EXPECT_EQ(text_coverage(GlyphKey::kRawCoverage, 128), 128);
  // The rasteriser bakes the correction into the glyph for the key's step.
  const ShapedLine line = text().shape_line("Ж", 16, style);
  // The luminance is left at its default here, which must mean no correction. Otherwise the last
  // loop, which applies step 7 to these pixels and expects the light glyph's, would correct twice.
  const GlyphKey raw{line.glyphs[0].font, line.glyphs[0].glyph_id, 64, 0};
  GlyphKey light = raw;
  light.luminance = 7;
  const auto a = text().rasterize(raw), b = text().rasterize(light);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->pixels.size(), b->pixels.size());
  for (std::size_t i = 0; i < a->pixels.size(); ++i) EXPECT_EQ(b->pixels[i], text_coverage(7, a->pixels[i]));
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
