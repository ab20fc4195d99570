// Wrapped paragraphs: a text laid out as a column of fixed-height line boxes,
// each one unwrapped line, optionally capped at a number of lines with "…" on
// the last; and the font runs that give the Onest faces the code points they
// cover and Arial the rest.
//
//   auto runs = font_runs("Привет 世界", 500, white);   // Onest (13 bytes), Arial (6 bytes)
//   Element hint = paragraph(text, {.max_lines = 2, .color = grey, .font_size = 13,
//                                   .font_weight = 500, .line_height = 17, .max_width = 300}, window);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qh_gui/element.hpp>
#include <qh_gui/geometry.hpp>
#include <qh_gui/text.hpp>
#include <qh_gui/window.hpp>

namespace qh_ui::modals::settings::para {

struct ParaStyle {
  std::optional<std::size_t> max_lines{};  // none or 0: no cap
  qh_gui::Rgba color{1, 1, 1, 1};
  float font_size = 14;
  float font_weight = 400;
  float line_height = 18;
  float max_width = 300;
};

struct FontRun {
  std::size_t length = 0;  // bytes
  std::string family;      // "Onest" or "Arial"
  float font_weight = 400;
  qh_gui::Rgba color{};

  [[nodiscard]] qh_gui::TextRun to_text_run() const;
  friend bool operator==(const FontRun&, const FontRun&) = default;
};

// Whether the embedded Onest faces draw `cp` (white space counts as Onest).
[[nodiscard]] bool is_onest(char32_t cp);

// Unicode's Alphabetic letters (general categories L* and Nl).
[[nodiscard]] bool is_alphabetic(char32_t cp);
// The code point that starts at byte `at` / ends just before byte `at`
// (0 at the text's ends or inside a broken sequence).
[[nodiscard]] char32_t code_point_at(std::string_view text, std::size_t at);
[[nodiscard]] char32_t code_point_before(std::string_view text, std::size_t at);

// Runs covering the whole text, in order; an empty text has none.
[[nodiscard]] std::vector<FontRun> font_runs(std::string_view text, float font_weight, qh_gui::Rgba color);
[[nodiscard]] std::vector<qh_gui::TextRun> text_runs(std::string_view text, float font_weight, qh_gui::Rgba color);

// The bottom of line i (1-based) for a line height: floor(i·h + 0.5 + 0.001).
[[nodiscard]] float line_bottom(std::size_t i, float line_height);

[[nodiscard]] qh_gui::Element paragraph(std::string_view text, const ParaStyle& style, qh_gui::Window& window);

}  // namespace qh_ui::modals::settings::para
