// Caret positions, hit testing and painting of shaped lines and layouts.
#include <algorithm>
#include <cmath>

#include "qh_gui/text.hpp"

namespace qh_gui {

float ShapedLine::x_for_index(std::size_t index) const {
  if (glyphs.empty() || index <= glyphs.front().index) return 0;
  // The last glyph starting at or before `index`.
  auto it = std::upper_bound(glyphs.begin(), glyphs.end(), index,
                             [](std::size_t i, const ShapedGlyph& g) { return i < g.index; });
  const ShapedGlyph& g = *(it - 1);
  if (g.index == index) return g.x;
  // Inside a cluster (a ligature, or past the end): interpolate over its bytes.
  const std::size_t next = it == glyphs.end() ? end : it->index;
  const float right = it == glyphs.end() ? width : it->x;
  if (index >= next) return right;
  // Glyphs of one cluster share the index: the cluster starts at the first.
  auto first = it - 1;
  while (first != glyphs.begin() && (first - 1)->index == g.index) --first;
  const float span = right - first->x;
  return first->x + span * static_cast<float>(index - g.index) / static_cast<float>(std::max<std::size_t>(1, next - g.index));
}

std::optional<std::size_t> ShapedLine::index_for_x(float x) const {
  for (const ShapedGlyph& g : glyphs) {
    if (x >= g.x && x < g.x + g.advance) return g.index;
  }
  return std::nullopt;
}

std::size_t ShapedLine::closest_index_for_x(float x) const {
  if (glyphs.empty() || x <= 0) return start;
  for (std::size_t k = 0; k < glyphs.size(); ++k) {
    const ShapedGlyph& g = glyphs[k];
    // A cluster of several glyphs counts as one.
    std::size_t j = k;
    while (j + 1 < glyphs.size() && glyphs[j + 1].index == g.index) ++j;
    const float right = j + 1 < glyphs.size() ? glyphs[j + 1].x : std::max(width, g.x + g.advance);
    if (x < (g.x + right) / 2) return g.index;
    k = j;
  }
  return end;
}

void ShapedLine::paint(Scene& scene, Point baseline_origin, std::optional<Rgba> color) const {
  // Run backgrounds first, so that no glyph is covered by a neighbour's.
  for (const StyleSpan& s : spans) {
    if (!s.background || s.x1 <= s.x0) continue;
    scene.push_quad(Quad{.bounds = {baseline_origin.x + s.x0, baseline_origin.y - s.metrics.ascent, s.x1 - s.x0,
                                    s.metrics.ascent + s.metrics.descent},
                         .background = *s.background});
  }
  // Decorations are 1 px lines centred on the font's offsets: the underline
  // under the glyphs, in its own colour when it has one; the strikethrough
  // over them, in the text's.
  const auto bar = [&](const StyleSpan& s, float center_below_baseline, Rgba fill) {
    if (s.x1 <= s.x0) return;
    scene.push_quad(Quad{.bounds = {baseline_origin.x + s.x0, baseline_origin.y + center_below_baseline - 0.5f,
                                    s.x1 - s.x0, 1},
                         .background = fill});
  };
  const auto has = [](const StyleSpan& s, Decoration d) {
    return (static_cast<unsigned>(s.decoration) & static_cast<unsigned>(d)) != 0;
  };
  for (const StyleSpan& s : spans) {
    if (has(s, Decoration::Underline)) bar(s, s.metrics.underline_offset, color.value_or(s.underline_color.value_or(s.color)));
    if (s.end_glyph > s.first_glyph) {
      GlyphRun run;
      run.font = s.font;
      run.font_size = font_size;
      run.origin = baseline_origin;
      run.color = color.value_or(s.color);
      run.glyphs.reserve(s.end_glyph - s.first_glyph);
      for (std::size_t k = s.first_glyph; k < s.end_glyph && k < glyphs.size(); ++k) {
        const ShapedGlyph& g = glyphs[k];
        run.glyphs.push_back({g.glyph_id, {g.x + g.offset.x, g.offset.y}});
      }
      scene.push_glyph_run(std::move(run));
    }
    if (has(s, Decoration::Strikethrough)) bar(s, -s.metrics.strikeout_offset, color.value_or(s.color));
  }
}

Point TextLayout::position_for_index(std::size_t index) const {
  if (lines.empty()) return {};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineBox& b = lines[i];
    const bool last = i + 1 == lines.size();
    // At a wrap point the caret goes to the start of the next line.
    if (index < b.line.end || (index == b.line.end && (last || lines[i + 1].line.start != index))) {
      return {b.x + b.line.x_for_index(std::max(index, b.line.start)), b.y};
    }
  }
  const LineBox& b = lines.back();
  return {b.x + b.line.width, b.y};
}

std::size_t TextLayout::index_for_position(Point p) const {
  if (lines.empty()) return 0;
  const float row = line_height > 0 ? std::floor(p.y / line_height) : 0;
  const std::size_t i = row <= 0 ? 0 : std::min(lines.size() - 1, static_cast<std::size_t>(row));
  const LineBox& b = lines[i];
  return b.line.closest_index_for_x(p.x - b.x);
}

std::optional<std::size_t> TextLayout::index_at(Point p) const {
  if (lines.empty() || p.y < 0 || line_height <= 0) return std::nullopt;
  const auto row = static_cast<std::size_t>(std::floor(p.y / line_height));
  if (row >= lines.size()) return std::nullopt;
  const LineBox& b = lines[row];
  return b.line.index_for_x(p.x - b.x);
}

std::optional<std::size_t> run_index_at(std::span<const TextRun> runs, std::size_t index) {
  if (runs.empty()) return std::nullopt;
  std::size_t start = 0;
  for (std::size_t k = 0; k + 1 < runs.size(); ++k) {
    start += runs[k].length;
    if (index < start) return k;
  }
  return runs.size() - 1;
}

void TextLayout::paint(Scene& scene, Point origin, std::optional<Rgba> color) const {
  for (const LineBox& b : lines) b.line.paint(scene, {origin.x + b.x, origin.y + b.baseline}, color);
}

}  // namespace qh_gui
