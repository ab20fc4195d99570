// SVG rasterising through SDL2_image's built-in rasteriser (the mask cache is svg_cache.cpp).
#include "qh_gui/svg.hpp"

#include "surface_pixels.hpp"

#include <qh_base/ascii.hpp>
#include <qh_base/try.hpp>

#include <SDL.h>
#include <SDL_image.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>

namespace qh_gui {
namespace {

std::unexpected<SvgError> fail(SvgErrorKind kind, std::string message) {
  return std::unexpected(SvgError{kind, std::move(message)});
}

std::size_t skip_space(std::string_view s, std::size_t at) {
  while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
  return at;
}

// True when the value that starts at `at` (after optional quotes and spaces) is
// a local "#fragment".
bool is_local(std::string_view s, std::size_t at) {
  at = skip_space(s, at);
  if (at < s.size() && (s[at] == '"' || s[at] == '\'')) at = skip_space(s, at + 1);
  return at < s.size() && s[at] == '#';
}

// -- Zero-length segments ---------------------------------------------------
// A stroked segment of no length draws its caps (a dot with round caps), but
// the rasteriser merges points closer than a hundredth of a pixel and then
// draws nothing: icons' dots (a "M12 20L12.01 20" segment) vanish at sizes
// below their own. Path data made of lines only gets such segments lengthened
// to a twentieth of a pixel, which draws the cap and nothing visibly longer.

// The number starting at `at` (after separators), advancing `at`; none at a
// command letter or the end.
std::optional<double> path_number(std::string_view d, std::size_t& at) {
  while (at < d.size() && (std::isspace(static_cast<unsigned char>(d[at])) || d[at] == ',')) ++at;
  if (at >= d.size() || std::isalpha(static_cast<unsigned char>(d[at]))) {
    return std::nullopt;
  }
  const char* begin = d.data() + at;
  char* end = nullptr;
  const std::string copy(begin, std::min<std::size_t>(d.size() - at, 64));
  const double v = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str()) return std::nullopt;
  at += static_cast<std::size_t>(end - copy.c_str());
  return v;
}

// Moves `at` past separators and the command there, if any (then `letter`
// is set and `command` is that character); false at the end. As the
// rasteriser reads path data, any character that cannot be part of a number
// is a command, known or not.
bool next_path_item(std::string_view d, std::size_t& at, char& command, bool& letter) {
  while (at < d.size() && (std::isspace(static_cast<unsigned char>(d[at])) || d[at] == ',')) ++at;
  if (at >= d.size()) return false;
  letter = std::string_view("0123456789+-.eE").find(d[at]) == std::string_view::npos;
  if (letter) command = d[at++];
  return true;
}

// `d` with its too-short line segments lengthened to `least` along x; none
// when nothing needs it or the data has anything but lines.
std::optional<std::string> lengthen_short_lines(std::string_view d, double least) {
  std::string out;
  bool changed = false;
  double x = 0, y = 0, start_x = 0, start_y = 0;
  std::size_t at = 0;
  char command = 0;
  const auto put = [&out](char c, double px, double py) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%c%.6g %.6g", c, px, py);
    out += buf;
  };
  bool letter = false;
  while (next_path_item(d, at, command, letter)) {
    if (letter) {
      if (command == 'Z' || command == 'z') {
        out += 'Z';
        x = start_x, y = start_y;
        continue;
      }
      if (std::string_view("MmLlHhVv").find(command) == std::string_view::npos) return std::nullopt;
    } else if (command == 0 || command == 'Z' || command == 'z') {
      return std::nullopt;
    }
    const bool relative = std::islower(static_cast<unsigned char>(command)) != 0;
    double nx = x, ny = y;
    const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
    if (kind == 'H' || kind == 'V') {
      const auto v = path_number(d, at);
      if (!v) return std::nullopt;
      (kind == 'H' ? nx : ny) = *v + (relative ? (kind == 'H' ? x : y) : 0);
    } else {
      const auto a = path_number(d, at);
      const auto b = a ? path_number(d, at) : std::nullopt;
      if (!b) return std::nullopt;
      nx = *a + (relative ? x : 0);
      ny = *b + (relative ? y : 0);
    }
    if (kind == 'M') {
      put('M', nx, ny);
      start_x = nx, start_y = ny;
      command = relative ? 'l' : 'L';  // further pairs are lines
    } else if (std::hypot(nx - x, ny - y) < least) {
      put('L', x + least, y);
      changed = true;
    } else {
      put('L', nx, ny);
    }
    x = nx, y = ny;
  }
  if (!changed) return std::nullopt;
  return out;
}

// The user units per pixel of a document drawn `width` pixels wide: from the
// root's viewBox, else its width; 1 when neither says.
double units_per_pixel(std::string_view doc, int width) {
  const std::size_t root = doc.find("<svg");
  if (root == std::string_view::npos || width <= 0) return 1;
  const std::string_view tag = doc.substr(root, doc.find('>', root) - root);
  for (const auto& [name, index] : {std::pair{std::string_view("viewBox=\""), 2}, {std::string_view("width=\""), 0}}) {
    std::size_t at = tag.find(name);
    if (at == std::string_view::npos) continue;
    at += name.size();
    std::optional<double> v;
    for (int i = 0; i <= index; ++i) v = path_number(tag, at);
    if (v && *v > 0) return *v / width;
  }
  return 1;
}

// The document with every path's too-short line segments lengthened (see above).
std::string with_visible_dots(std::string_view doc, int width) {
  const double least = 0.05 * units_per_pixel(doc, width);
  std::string out;
  std::size_t done = 0;
  for (std::size_t at = doc.find("d="); at != std::string_view::npos; at = doc.find("d=", at + 2)) {
    const std::size_t open = at + 2;
    if (at == 0 || !std::isspace(static_cast<unsigned char>(doc[at - 1]))) continue;  // "id=", "stroke-width=" …
    if (open >= doc.size() || (doc[open] != '"' && doc[open] != '\'')) continue;
    const std::size_t close = doc.find(doc[open], open + 1);
    if (close == std::string_view::npos) break;
    if (auto fixed = lengthen_short_lines(doc.substr(open + 1, close - open - 1), least)) {
      out.append(doc.substr(done, open + 1 - done));
      out += *fixed;
      done = close;
    }
  }
  out.append(doc.substr(done));
  return out;
}


// -- The document's own size -------------------------------------------------
// SDL_image drops (and leaks) the parsed document when it finds no positive
// size in it, and draws at the document's size when asked for 0 × 0. So the
// size is read here first, the way its parser reads it, and a document whose
// size that parser might not see is refused:
// - a tag is everything from '<' to the next '>', quotes or not; its name runs
//   to the first space; tags inside <defs> are skipped;
// - every <svg> start tag sets width, height and viewBox afresh;
// - a width or height of 0 (or none) falls back to the viewBox's;
// - numbers are CSS pixels (pt, pc, mm, cm and in converted at 96 dpi), in
//   single precision; relative units (%, em, ex) count only where the viewBox
//   gives the size too, and em and ex not at all when font sizes are set.

// A number as the parser reads it: sign, digits, fraction, exponent (not the
// "e" of "em" or "ex"); none without a digit.
std::optional<double> plain_number(std::string_view s, std::size_t& at) {
  std::size_t i = at;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t digits = i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  }
  if (i == digits || (i == digits + 1 && s[digits] == '.')) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E') && (i + 1 >= s.size() || (s[i + 1] != 'm' && s[i + 1] != 'x'))) {
    std::size_t e = i + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    if (e < s.size() && std::isdigit(static_cast<unsigned char>(s[e]))) {
      while (e < s.size() && std::isdigit(static_cast<unsigned char>(s[e]))) ++e;
      i = e;
    }
  }
  const std::string copy(s.substr(at, std::min<std::size_t>(i - at, 63)));
  at = i;
  return static_cast<double>(std::strtof(copy.c_str(), nullptr));
}

struct SvgLength {
  bool present = false;
  bool relative = false;
  bool em = false;
  double value = 0;  // px, or the number itself when relative
};

SvgLength parse_length(std::string_view v) {
  SvgLength out{.present = true};
  std::size_t at = 0;
  const std::optional<double> n = plain_number(v, at);
  if (!n) return out;  // no number: read as 0
  out.value = *n;
  const std::string_view unit = v.substr(at, 2);
  static constexpr std::pair<std::string_view, double> kAbsolute[] = {
      {"px", 1}, {"pt", 96.0 / 72}, {"pc", 96.0 / 6}, {"mm", 96 / 25.4}, {"cm", 96 / 2.54}, {"in", 96}};
  for (const auto& [name, factor] : kAbsolute) {
    if (unit == name) out.value *= factor;
  }
  out.em = unit == "em" || unit == "ex";
  out.relative = out.em || (!unit.empty() && unit[0] == '%');
  if (!out.relative && std::abs(out.value) < 1e-6) out.value = 0;  // too small to tell from 0
  return out;
}

// The attributes of one start tag's text (after its name), in order; `closed`
// is set by a '/' where an attribute would start.
std::vector<std::pair<std::string_view, std::string_view>> tag_attributes(std::string_view s, bool& closed) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  std::size_t at = 0;
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (at < s.size() && out.size() < 127) {
    while (at < s.size() && space(s[at])) ++at;
    if (at >= s.size()) break;
    if (s[at] == '/') {
      closed = true;
      break;
    }
    const std::size_t name = at;
    while (at < s.size() && !space(s[at]) && s[at] != '=') ++at;
    const std::string_view key = s.substr(name, at - name);
    if (at < s.size()) ++at;
    while (at < s.size() && s[at] != '"' && s[at] != '\'') ++at;
    if (at >= s.size()) break;
    const char quote = s[at++];
    const std::size_t value = at;
    while (at < s.size() && s[at] != quote) ++at;
    out.emplace_back(key, s.substr(value, at - value));
    if (at < s.size()) ++at;
  }
  return out;
}

// The viewBox's width and height; 0 where its text does not read cleanly.
std::pair<double, double> view_box_size(std::string_view v) {
  double numbers[4] = {0, 0, 0, 0};
  std::size_t at = 0;
  for (int k = 0; k < 4; ++k) {
    while (at < v.size() && (v[at] == '%' || v[at] == ',' || std::isspace(static_cast<unsigned char>(v[at])))) ++at;
    const auto n = plain_number(v, at);
    if (!n) return {0, 0};
    numbers[k] = *n;
  }
  return {numbers[2], numbers[3]};
}

struct DocumentSize {
  double width = 0;
  double height = 0;
  double view_width = 0;  // the root's user units across, as the rasteriser scales them
  double view_height = 0;
};

using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

// Calls `visit(element, end_tag, closed, attributes)` for every tag in order,
// as the rasteriser's parser splits them (see above).
template <class Visit>
void for_each_tag(std::string_view doc, Visit&& visit) {
  bool content = true;
  std::size_t mark = 0;
  for (std::size_t at = 0; at < doc.size(); ++at) {
    if (doc[at] == '<' && content) {
      content = false;
      mark = at + 1;
      continue;
    }
    if (doc[at] != '>' || content) continue;
    content = true;
    const std::string_view tag = doc.substr(mark, at - mark);
    std::size_t name = 0;
    while (name < tag.size() && std::isspace(static_cast<unsigned char>(tag[name]))) ++name;
    const bool end_tag = name < tag.size() && tag[name] == '/';
    if (end_tag) ++name;
    std::size_t end = name;
    while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end]))) ++end;
    bool closed = end_tag;
    Attributes attributes;
    if (!end_tag) attributes = tag_attributes(tag.substr(end), closed);
    visit(tag.substr(name, end - name), end_tag, closed, attributes);
  }
}

std::expected<DocumentSize, SvgError> document_size(std::string_view doc) {
  SvgLength given[2];
  double view[2] = {0, 0};
  bool negative_view = false;
  bool in_defs = false;
  for_each_tag(doc, [&](std::string_view element, bool end_tag, bool closed, const Attributes& attributes) {
    if (element == "defs") {
      if (!end_tag) in_defs = true;
      if (closed) in_defs = false;
      return;
    }
    if (element != "svg" || end_tag || in_defs) return;
    for (const auto& [key, value] : attributes) {
      if (key == "width") given[0] = parse_length(value);
      if (key == "height") given[1] = parse_length(value);
      if (key == "viewBox") {
        const auto [w, h] = view_box_size(value);
        view[0] = w, view[1] = h;
        negative_view = negative_view || w < 0 || h < 0;
      }
    }
  });
  const bool font_sizes = doc.find("font-size") != std::string_view::npos;
  DocumentSize out;
  double* side[2] = {&out.width, &out.height};
  for (int axis = 0; axis < 2; ++axis) {
    const SvgLength& l = given[axis];
    if ((l.present && l.value < 0) || negative_view) return fail(SvgErrorKind::Invalid, "SVG has a negative size");
    if (l.present && l.em && l.value > 0 && font_sizes) return fail(SvgErrorKind::Invalid, "SVG sized by its font");
    *side[axis] = (l.present && !l.relative && l.value > 0) ? l.value : view[axis];
    if (!(*side[axis] > 0)) return fail(SvgErrorKind::Invalid, "SVG has no size");
  }
  out.view_width = view[0] > 0 ? view[0] : out.width;
  out.view_height = view[1] > 0 ? view[1] : out.height;
  return out;
}

// -- The rasteriser's work ---------------------------------------------------
// The rasteriser cannot be stopped part-way, and its time follows what the
// document asks, not its bytes nor the picture's size: each filled or stroked
// shape is a pass over every row of the picture, each curve becomes up to
// 1,024 lines, each line is followed down the rows it spans (five samples a
// row) and each stroke is painted over its whole area. So that work is
// estimated before drawing, at the scale the rasteriser draws at (the
// nesting of groups' transforms, strokes and fills inherited as it inherits
// them), and a document over the bounds is refused. A stroke wider than the
// picture counts as the picture, and a shape's area as at most the picture.

// A dash array's pattern: its entries and their sum in user units (none for
// "none", an empty list or one that sums to nothing, as the rasteriser then
// draws the stroke whole). At most eight entries count, as there.
struct Dashes {
  int count = 0;
  double sum = 0;
};

Dashes dash_pattern(std::string_view v, double percent_unit) {
  Dashes d;
  if (v.starts_with("n")) return d;
  std::size_t at = 0;
  while (d.count < 8) {
    while (at < v.size() && (std::isspace(static_cast<unsigned char>(v[at])) || v[at] == ',')) ++at;
    if (at >= v.size()) break;
    std::size_t end = at;
    while (end < v.size() && !std::isspace(static_cast<unsigned char>(v[end])) && v[end] != ',') ++end;
    const SvgLength l = parse_length(v.substr(at, end - at));
    d.sum += std::abs(l.relative ? l.value * (l.em ? 16 : percent_unit) : l.value);
    ++d.count;
    at = end;
  }
  if (!(d.sum > 1e-6)) return {};
  return d;
}

struct Paint {
  double scale = 1;         // pixels per user unit
  double stroke_width = 1;  // user units
  bool stroked = false;
  bool filled = true;
  Dashes dashes{};          // a dashed stroke is drawn dash by dash
};

// An upper bound of how much a transform list enlarges: each function's
// matrix norm, multiplied.
double transform_scale(std::string_view t) {
  double scale = 1;
  std::size_t at = 0;
  while (at < t.size()) {
    while (at < t.size() && !std::isalpha(static_cast<unsigned char>(t[at]))) ++at;
    const std::size_t name = at;
    while (at < t.size() && std::isalpha(static_cast<unsigned char>(t[at]))) ++at;
    const std::string_view function = t.substr(name, at - name);
    const std::size_t close = t.find(')', at);
    if (function.empty() || close == std::string_view::npos) break;
    const std::string_view arguments = t.substr(0, close);
    double v[6] = {0, 0, 0, 0, 0, 0};
    int n = 0;
    for (std::size_t p = t.find('(', at) + 1; n < 6;) {
      const auto x = path_number(arguments, p);
      if (!x) break;
      v[n++] = *x;
    }
    if (function == "matrix" && n == 6) scale *= std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    if (function == "scale" && n >= 1) scale *= std::max(std::abs(v[0]), std::abs(n >= 2 ? v[1] : v[0]));
    if ((function == "skewX" || function == "skewY") && n >= 1) scale *= 1 + std::abs(std::tan(v[0] * std::numbers::pi / 180));
    at = close + 1;
  }
  return scale;
}

// A style attribute's value for `name` ("stroke: red; …"), if it sets one;
// the last one when it sets it more than once, as each declaration applies in turn.
std::optional<std::string_view> style_value(std::string_view style, std::string_view name) {
  std::optional<std::string_view> found;
  std::size_t at = 0;
  while (at < style.size()) {
    std::size_t end = style.find(';', at);
    if (end == std::string_view::npos) end = style.size();
    std::string_view declaration = style.substr(at, end - at);
    at = end + 1;
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = declaration.substr(0, colon);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.front()))) key.remove_prefix(1);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.remove_suffix(1);
    if (key != name) continue;
    std::string_view value = declaration.substr(colon + 1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
    found = value;
  }
  return found;
}


class WorkEstimate {
 public:
  // For `own` drawn to fit inside `width` × `height` pixels, as the
  // rasteriser draws it: the document's proportions kept, its view box
  // stretched over its size.
  WorkEstimate(const ImageLimits& limits, const DocumentSize& own, double width, double height) : m_limits(limits) {
    const double fit = std::min(width / own.width, height / own.height);
    m_width = own.width * fit;
    m_height = own.height * fit;
    m_diagonal = std::hypot(m_width, m_height);
    m_view = std::max(own.view_width, own.view_height);
    m_stack.push_back(Paint{.scale = fit * std::max(own.width / own.view_width, own.height / own.view_height)});
  }

  std::expected<void, SvgError> run(std::string_view doc) {
    bool in_defs = false;
    for_each_tag(doc, [&](std::string_view element, bool end_tag, bool closed, const Attributes& attributes) {
      if (!end_tag && ++m_elements > m_limits.max_svg_elements) m_over = true;
      if (m_over) return;
      if (element == "defs") {
        in_defs = !end_tag && !closed;
        return;
      }
      if (element == "g") {
        // As the rasteriser's parser: a group's start inside <defs> is
        // skipped, but every group end (a self-closed one too) pops.
        if (!end_tag && !in_defs) m_stack.push_back(paint(attributes));
        if (closed && m_stack.size() > 1) m_stack.pop_back();
        return;
      }
      if (!end_tag && !in_defs) shape(element, attributes, paint(attributes));
    });
    if (m_elements > m_limits.max_svg_elements) {
      return fail(SvgErrorKind::TooLarge, fmt::format("SVG has more than {} elements", m_limits.max_svg_elements));
    }
    if (!(m_lines <= static_cast<double>(m_limits.max_svg_lines))) {
      return fail(SvgErrorKind::TooLarge, fmt::format("SVG draws more than {} lines", m_limits.max_svg_lines));
    }
    if (!(m_work <= static_cast<double>(m_limits.max_svg_work))) {
      return fail(SvgErrorKind::TooLarge, "SVG takes too much work to draw");
    }
    return {};
  }

 private:
  Paint paint(const Attributes& attributes) const {
    Paint p = m_stack.back();
    std::optional<std::string_view> stroke, width, fill, dashes;
    for (const auto& [key, value] : attributes) {
      if (key == "transform") p.scale *= transform_scale(value);
      if (key == "stroke") stroke = value;
      if (key == "stroke-width") width = value;
      if (key == "fill") fill = value;
      if (key == "stroke-dasharray") dashes = value;
      if (key == "style") {
        if (auto v = style_value(value, "stroke")) stroke = v;
        if (auto v = style_value(value, "stroke-width")) width = v;
        if (auto v = style_value(value, "fill")) fill = v;
        if (auto v = style_value(value, "stroke-dasharray")) dashes = v;
      }
    }
    // Only "none" itself paints nothing: any other value is a colour to the
    // rasteriser, black when it cannot read it.
    if (stroke) p.stroked = *stroke != "none";
    if (fill) p.filled = *fill != "none";
    if (width) p.stroke_width = std::abs(length(*width));
    if (dashes) p.dashes = dash_pattern(*dashes, m_view / 100);
    return p;
  }

  // A length or coordinate in user units; a percentage of the view's larger side.
  double length(std::string_view v) const {
    const SvgLength l = parse_length(v);
    return l.relative ? l.value * (l.em ? 16 : m_view / 100) : l.value;
  }

  static std::string_view attribute(const Attributes& attributes, std::string_view name) {
    for (const auto& [key, value] : attributes)
      if (key == name) return value;
    return {};
  }

  double number(const Attributes& attributes, std::string_view name) const {
    return length(attribute(attributes, name));
  }

  // What one shape's outline asks: lines once flattened, rows its edges
  // span, stroked area (pixels), and its box (user units).
  struct Outline {
    double lines = 0, rows = 0, area = 0;
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool any = false;
  };

  // One segment: `length` user units along its control polygon, `curves`
  // Bézier curves (0 for a line).
  void segment(Outline& o, const Paint& p, double length, int curves) const {
    const double l = length * p.scale;
    const double w = std::min(p.stroke_width * p.scale, m_diagonal);
    const double lines = curves == 0 ? 1 : curves * std::min(1024.0, 2 + 2 * std::sqrt(l / std::max(curves, 1)));
    o.lines += p.stroked ? 3 * lines : lines;
    if (p.filled) o.rows += std::min(l, m_height);
    if (p.stroked) {
      o.rows += 2 * std::min(l + w, m_height);
      o.area += std::min((l + w) * std::max(w, 1.0), m_width * m_height);
    }
    if (p.stroked && p.dashes.count > 0) {
      // Each dash is a stroke of its own, with its two ends and their caps
      // (a round cap is flattened to some lines); counted for every entry of
      // the pattern along the length, a gap as a dash.
      const double dashes = std::ceil(l * p.dashes.count / (p.dashes.sum * p.scale));
      const double cap_lines = 2 + std::min(1024.0, std::sqrt(w));
      o.lines += dashes * (4 + 2 * cap_lines);
      o.rows += dashes * 2 * std::min(w + 1, m_height);
    }
  }

  static void reach(Outline& o, double x, double y) {
    if (!o.any) o.min_x = o.max_x = x, o.min_y = o.max_y = y, o.any = true;
    o.min_x = std::min(o.min_x, x), o.max_x = std::max(o.max_x, x);
    o.min_y = std::min(o.min_y, y), o.max_y = std::max(o.max_y, y);
  }

  void path(Outline& o, const Paint& p, std::string_view d) const {
    double x = 0, y = 0, start_x = 0, start_y = 0;
    char command = 0;
    std::size_t at = 0;
    bool letter = false;
    while (next_path_item(d, at, command, letter)) {
      if (letter && (command == 'Z' || command == 'z')) {
        segment(o, p, std::hypot(start_x - x, start_y - y), 0);
        x = start_x, y = start_y;
        continue;
      }
      const bool relative = std::islower(static_cast<unsigned char>(command)) != 0;
      const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
      int count = 0;
      switch (kind) {
        case 'H': case 'V': count = 1; break;
        case 'M': case 'L': case 'T': count = 2; break;
        case 'S': case 'Q': count = 4; break;
        case 'C': count = 6; break;
        case 'A': count = 7; break;
        default: continue;  // the rasteriser skips what it does not know, numbers and all, and reads on
      }
      double v[7] = {0, 0, 0, 0, 0, 0, 0};
      int read = 0;
      for (; read < count; ++read) {
        const auto n = path_number(d, at);
        if (!n) {
          // A lone sign, point or exponent letter is a number that reads as nothing.
          if (at < d.size() && std::string_view("+-.eE").find(d[at]) != std::string_view::npos) ++at;
          break;
        }
        v[read] = *n;
      }
      if (read < count) continue;  // a command short of numbers draws nothing; the next one is read
      // The points after the current one, absolute.
      double points[6];
      int pairs = 0;
      if (kind == 'H' || kind == 'V') {
        points[0] = kind == 'H' ? v[0] + (relative ? x : 0) : x;
        points[1] = kind == 'V' ? v[0] + (relative ? y : 0) : y;
        pairs = 1;
      } else if (kind == 'A') {
        points[0] = v[5] + (relative ? x : 0), points[1] = v[6] + (relative ? y : 0);
        pairs = 1;
      } else {
        pairs = count / 2;
        for (int i = 0; i < pairs; ++i) {
          points[2 * i] = v[2 * i] + (relative ? x : 0);
          points[2 * i + 1] = v[2 * i + 1] + (relative ? y : 0);
        }
      }
      double length = 0, px = x, py = y;
      for (int i = 0; i < pairs; ++i) {
        length += std::hypot(points[2 * i] - px, points[2 * i + 1] - py);
        px = points[2 * i], py = points[2 * i + 1];
        reach(o, px, py);
      }
      if (kind == 'M') {
        start_x = px, start_y = py;
        command = relative ? 'l' : 'L';
      } else if (kind == 'A') {
        const double r = std::max({std::abs(v[0]), std::abs(v[1]), length / 2});
        segment(o, p, std::numbers::pi * r, 4);
        reach(o, px - 2 * r, py - 2 * r), reach(o, px + 2 * r, py + 2 * r);
      } else {
        segment(o, p, length, kind == 'L' || kind == 'H' || kind == 'V' ? 0 : 1);
      }
      x = px, y = py;
    }
  }

  void points(Outline& o, const Paint& p, std::string_view list, bool closed) const {
    std::size_t at = 0;
    double first_x = 0, first_y = 0, x = 0, y = 0;
    for (int n = 0;; ++n) {
      const auto a = path_number(list, at);
      const auto b = a ? path_number(list, at) : std::nullopt;
      if (!b) break;
      if (n == 0) first_x = *a, first_y = *b;
      else segment(o, p, std::hypot(*a - x, *b - y), 0);
      x = *a, y = *b;
      reach(o, x, y);
    }
    if (closed) segment(o, p, std::hypot(first_x - x, first_y - y), 0);
  }

  void shape(std::string_view element, const Attributes& attributes, const Paint& p) {
    if (!p.filled && !p.stroked) return;
    Outline o;
    const auto round = [&](double rx, double ry) {
      rx = std::abs(rx), ry = std::abs(ry);
      for (int i = 0; i < 4; ++i) segment(o, p, 2 * std::max(rx, ry), 1);
      reach(o, -rx, -ry), reach(o, rx, ry);
    };
    if (element == "path") {
      path(o, p, attribute(attributes, "d"));
    } else if (element == "rect") {
      const double w = std::abs(number(attributes, "width")), h = std::abs(number(attributes, "height"));
      for (double side : {w, h, w, h}) segment(o, p, side, 0);
      reach(o, 0, 0), reach(o, w, h);
      if (const double r = std::max(number(attributes, "rx"), number(attributes, "ry")); r > 0) round(r, r);
    } else if (element == "circle") {
      const double r = number(attributes, "r");
      round(r, r);
    } else if (element == "ellipse") {
      round(number(attributes, "rx"), number(attributes, "ry"));
    } else if (element == "line") {
      const double dx = number(attributes, "x2") - number(attributes, "x1");
      const double dy = number(attributes, "y2") - number(attributes, "y1");
      segment(o, p, std::hypot(dx, dy), 0);
      reach(o, 0, 0), reach(o, dx, dy);
    } else if (element == "polyline" || element == "polygon") {
      points(o, p, attribute(attributes, "points"), element == "polygon");
    } else {
      return;
    }
    // Each pass clears and walks every row; the fill paints the shape's box,
    // the stroke its own area; five samples a row. At each sample the lines
    // that cross the row are stepped and sorted again (a bubble sort: lines
    // that cross each other cost passes over all of them), so their cost
    // grows with how many cross a row at once.
    const double picture = m_width * m_height;
    const double box = std::min((o.max_x - o.min_x) * p.scale, m_width) * std::min((o.max_y - o.min_y) * p.scale, m_height);
    const double crossing = o.rows / m_height;  // lines across a row, on average
    m_lines += o.lines;
    m_work += 5 * o.rows * (1 + crossing / 8);
    if (p.filled) m_work += picture / 8 + 5 * box;
    if (p.stroked) m_work += picture / 8 + 5 * o.area;
    if (!(m_lines <= static_cast<double>(m_limits.max_svg_lines)) || !(m_work <= static_cast<double>(m_limits.max_svg_work))) {
      m_over = true;
    }
  }

  const ImageLimits& m_limits;
  double m_width = 0, m_height = 0, m_diagonal = 0, m_view = 1;
  std::vector<Paint> m_stack;
  std::uint64_t m_elements = 0;
  double m_lines = 0;
  double m_work = 0;
  bool m_over = false;
};

}  // namespace

std::expected<void, SvgError> check_svg_self_contained(std::string_view document) {
  const std::string text = qh_base::ascii_lower(document);
  for (const char* banned : {"<!doctype", "<!entity", "@import"}) {
    if (text.find(banned) != std::string::npos) {
      return fail(SvgErrorKind::ExternalReference, std::string("SVG contains ") + banned);
    }
  }
  for (std::size_t at = text.find("href"); at != std::string::npos; at = text.find("href", at + 4)) {
    std::size_t eq = skip_space(text, at + 4);
    if (eq >= text.size() || text[eq] != '=') continue;  // "href" inside other text
    if (!is_local(text, eq + 1)) return fail(SvgErrorKind::ExternalReference, "SVG links to an outside resource");
  }
  for (std::size_t at = text.find("url("); at != std::string::npos; at = text.find("url(", at + 4)) {
    if (!is_local(text, at + 4)) return fail(SvgErrorKind::ExternalReference, "SVG links to an outside resource");
  }
  return {};
}

std::expected<void, SvgError> check_svg(std::span<const std::uint8_t> document, int width, int height,
                                        const ImageLimits& limits) {
  const std::string_view text(reinterpret_cast<const char*>(document.data()), document.size());
  QH_TRY_VOID(check_svg_self_contained(text));
  if (width < 0 || height < 0) return fail(SvgErrorKind::Invalid, "SVG size is negative");
  // A document without a size never reaches SDL_image (see document_size).
  const auto own = QH_TRY(document_size(text));
  // The pixel size asked for, or the document's own (keeping its aspect ratio
  // when one side is given), checked before anything is allocated.
  double w = width, h = height;
  if (w == 0 && h == 0) {
    w = std::ceil(own.width), h = std::ceil(own.height);
  } else if (h == 0) {
    h = std::ceil(own.height * w / own.width);
  } else if (w == 0) {
    w = std::ceil(own.width * h / own.height);
  }
  if (!(w * h <= static_cast<double>(limits.max_pixels)) || !(std::max(w, h) <= limits.max_side)) {
    return fail(SvgErrorKind::TooLarge, "SVG size exceeds the picture limits");
  }
  return WorkEstimate(limits, own, w, h).run(text);
}

std::expected<Pixels, SvgError> rasterize_svg(std::span<const std::uint8_t> document, int width, int height,
                                              const ImageLimits& limits) {
  const std::string_view text(reinterpret_cast<const char*>(document.data()), document.size());
  QH_TRY_VOID(check_svg(document, width, height, limits));
  if (limits.stop && limits.stop()) return fail(SvgErrorKind::Invalid, "SVG drawing was stopped");
  // The rasteriser parses in place and wants a terminated string of its own.
  const std::string drawn_text = with_visible_dots(text, width);
  std::vector<char> copy(drawn_text.begin(), drawn_text.end());
  copy.push_back('\0');
  SDL_RWops* rw = SDL_RWFromConstMem(copy.data(), static_cast<int>(copy.size()));
  if (rw == nullptr) return fail(SvgErrorKind::Invalid, SDL_GetError());
  SDL_Surface* drawn = IMG_LoadSizedSVG_RW(rw, width, height);
  SDL_RWclose(rw);
  if (drawn == nullptr) return fail(SvgErrorKind::Invalid, std::string("SVG cannot be drawn: ") + IMG_GetError());
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(drawn, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(drawn);
  if (rgba == nullptr) return fail(SvgErrorKind::Invalid, SDL_GetError());
  const ImageInfo got{ImageFormat::Png, static_cast<std::uint32_t>(rgba->w), static_cast<std::uint32_t>(rgba->h)};
  if (!check_image_limits(got, limits)) {
    SDL_FreeSurface(rgba);
    return fail(SvgErrorKind::TooLarge, "SVG has no pixels or too many");
  }
  return detail::take_rgba_surface(rgba);
}

}  // namespace qh_gui
