// Font runs and wrapped paragraphs.
#include "qh_ui/modals/settings/para.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <utf8proc.h>

#include <qh_base/unicode.hpp>
#include <qh_base/utf8.hpp>

#include "qh_ui/widgets/builders.hpp"

namespace qh_ui::modals::settings::para {
namespace {

using qh_base::unicode::is_white_space;

// Both ends are inclusive, so a single code point is written with first equal to last.
struct Range {
  char32_t first;
  char32_t last;
};

// The code points the embedded Onest faces cover.
constexpr std::array<Range, 31> kOnestRanges = {{
    {0x0000, 0x00FF}, {0x0100, 0x02BC}, {0x02BD, 0x02CC}, {0x02CE, 0x02D7}, {0x02DA, 0x02DA}, {0x02DC, 0x02FF},
    {0x0301, 0x0301}, {0x0304, 0x0304}, {0x0308, 0x0308}, {0x0329, 0x0329}, {0x0400, 0x052F}, {0x1C80, 0x1C8A},
    {0x1D00, 0x1DBF}, {0x1E00, 0x1E9F}, {0x1EF2, 0x1EFF}, {0x2000, 0x206F}, {0x20A0, 0x20C0}, {0x2113, 0x2113},
    {0x2116, 0x2116}, {0x2122, 0x2122}, {0x2191, 0x2191}, {0x2193, 0x2193}, {0x2212, 0x2212}, {0x2215, 0x2215},
    {0x2C60, 0x2C7F}, {0x2DE0, 0x2DFF}, {0xA640, 0xA69F}, {0xA720, 0xA7FF}, {0xFE2E, 0xFE2F}, {0xFEFF, 0xFEFF},
    {0xFFFD, 0xFFFD},
}};

}  // namespace

// The weight is a float here and is rounded to the nearest whole number for the font. The length
// stays in bytes.
qh_gui::TextRun FontRun::to_text_run() const {
  return qh_gui::TextRun{.length = length,
                         .font = {family, static_cast<std::uint16_t>(std::lround(font_weight))},
                         .color = color};
}

// White space counts as covered even outside the table, so U+3000 does not start an Arial run. The
// table has gaps: U+2191 is covered, U+2192 is not.
bool is_onest(char32_t cp) {
  if (is_white_space(cp)) return true;
  return std::any_of(kOnestRanges.begin(), kOnestRanges.end(),
                     [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

// Goes by the Unicode category: letters and letter numbers count, such as the Roman numeral
// U+2160, while digits and combining marks do not.
bool is_alphabetic(char32_t cp) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return false;
  }
}

// Gives 0 both past the end and for a broken sequence, so callers cannot tell these from a real
// U+0000.
char32_t code_point_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const qh_base::Utf8Sequence s = qh_base::decode_utf8(text.substr(at));
  return s.valid ? s.code_point : 0;
}

// Steps back over continuation bytes, at most four bytes in all, then decodes. In "aé" with at = 3
// it passes the second byte of é and starts at 1. The text is cut at the given position so that
// decoding cannot read beyond it.
char32_t code_point_before(std::string_view text, std::size_t at) {
  if (at == 0 || at > text.size()) return 0;
  std::size_t start = at - 1;
  while (start > 0 && qh_base::is_utf8_continuation(text[start]) && at - start < 4) --start;
  return code_point_at(text.substr(0, at), start);
}

// Merges neighbors of the same family, with lengths in bytes that add up to the text's size. "a→b"
// gives Onest 1, Arial 3, Onest 1.
std::vector<FontRun> font_runs(std::string_view text, float font_weight, qh_gui::Rgba color) {
  std::vector<FontRun> runs;
  std::size_t at = 0;
  while (at < text.size()) {
    // A broken byte counts as one replacement character (drawn by Onest).
    const std::size_t from = at;
    // next_code_point moves at forward, which is why the start was saved first.
    const char* family = is_onest(qh_base::next_code_point(text, at)) ? "Onest" : "Arial";
    if (runs.empty() || runs.back().family != family) {
      runs.push_back({0, family, font_weight, color});
    }
    runs.back().length += at - from;
  }
  return runs;
}

std::vector<qh_gui::TextRun> text_runs(std::string_view text, float font_weight, qh_gui::Rgba color) {
  std::vector<qh_gui::TextRun> out;
  for (const FontRun& r : font_runs(text, font_weight, color)) out.push_back(r.to_text_run());
  return out;
}

// Rounds the bottom edge of line i rather than its height, so errors do not pile up. At 20.8 the
// bottoms are 21, 42, 62, 83 and 104, giving heights of 21, 21, 20, 21 and 21. The 0.001 covers
// float results just below a half.
float line_bottom(std::size_t i, float line_height) {
  return std::floor(static_cast<float>(i) * line_height + 0.5f + 0.001f);
}

qh_gui::Element paragraph(std::string_view text, const ParaStyle& style, qh_gui::Window& window) {
  auto lines = widgets::wrap_lines(text, style.font_size, style.font_weight, style.max_width, window);
  bool cut = false;
  // A missing or zero limit means no limit; the zero test also keeps lines.back() valid after the
  // resize.
  if (style.max_lines && *style.max_lines > 0 && lines.size() > *style.max_lines) {
    lines.resize(*style.max_lines);
    // The last kept line is stretched to the end of the text, so it overflows and the ellipsis has
    // something to cut. Trailing white space is trimmed for ASCII bytes alone, since higher bytes
    // belong to longer sequences.
    std::size_t end = text.size();
    while (end > lines.back().first && static_cast<unsigned char>(text[end - 1]) < 0x80 &&
           is_white_space(static_cast<unsigned char>(text[end - 1]))) {
      --end;
    }
    lines.back().second = end;
    cut = true;
  }
  qh_gui::Element column = qh_gui::div()
                               .flex_col()
                               .text_size(style.font_size)
                               .font_weight(static_cast<std::uint16_t>(std::lround(style.font_weight)))
                               .line_height_px(style.line_height);
  // Counts from 1 because a line's height is the difference between its bottom and the one above,
  // with line_bottom(0) being 0.
  for (std::size_t i = 1; i <= lines.size(); ++i) {
    std::string line(text.substr(lines[i - 1].first, lines[i - 1].second - lines[i - 1].first));
    // A newline and a space are both one byte, so the line keeps its length; the runs are then
    // measured on this copy.
    std::replace(line.begin(), line.end(), '\n', ' ');
    auto runs = text_runs(line, style.font_weight, style.color);
    qh_gui::Element box = qh_gui::div()
                              .h(qh_gui::px(line_bottom(i, style.line_height) - line_bottom(i - 1, style.line_height)))
                              .flex_none()
                              .no_wrap()
                              .child(qh_gui::styled_text(std::move(line), std::move(runs)));
    if (cut && i == lines.size()) box.min_w(qh_gui::px(0)).overflow_hidden().ellipsis();
    column.child(std::move(box));
  }
  return column;
}

}  // namespace qh_ui::modals::settings::para
