// SVG rasterising through SDL2_image's built-in rasteriser, and the mask cache.
#include "qh_gui/svg.hpp"

#include "surface_pixels.hpp"

#include <qh_base/ascii.hpp>
#include <qh_base/try.hpp>

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  while (true) {
    while (at < d.size() && (std::isspace(static_cast<unsigned char>(d[at])) || d[at] == ',')) ++at;
    if (at >= d.size()) break;
    if (std::isalpha(static_cast<unsigned char>(d[at]))) {
      command = d[at++];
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

struct Length {
  bool present = false;
  bool relative = false;
  bool em = false;
  double value = 0;  // px, or the number itself when relative
};

Length parse_length(std::string_view v) {
  Length out{.present = true};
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
    if (k > 0) {
      const std::size_t before = at;
      while (at < v.size() && (v[at] == '%' || v[at] == ',' || v[at] == ' ' || v[at] == '\t')) ++at;
      if (at == before) return {0, 0};
    }
    while (at < v.size() && std::isspace(static_cast<unsigned char>(v[at]))) ++at;
    const auto n = plain_number(v, at);
    if (!n) return {0, 0};
    numbers[k] = *n;
  }
  return {numbers[2], numbers[3]};
}

struct DocumentSize {
  double width = 0;
  double height = 0;
};

std::expected<DocumentSize, SvgError> document_size(std::string_view doc) {
  Length given[2];
  double view[2] = {0, 0};
  bool negative_view = false;
  bool in_defs = false;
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
    const std::string_view element = tag.substr(name, end - name);
    bool closed = end_tag;
    std::vector<std::pair<std::string_view, std::string_view>> attributes;
    if (!end_tag) attributes = tag_attributes(tag.substr(end), closed);
    if (element == "defs") {
      if (!end_tag) in_defs = true;
      if (closed) in_defs = false;
      continue;
    }
    if (element != "svg" || end_tag || in_defs) continue;
    for (const auto& [key, value] : attributes) {
      if (key == "width") given[0] = parse_length(value);
      if (key == "height") given[1] = parse_length(value);
      if (key == "viewBox") {
        const auto [w, h] = view_box_size(value);
        view[0] = w, view[1] = h;
        negative_view = negative_view || w < 0 || h < 0;
      }
    }
  }
  const bool font_sizes = doc.find("font-size") != std::string_view::npos;
  DocumentSize out;
  double* side[2] = {&out.width, &out.height};
  for (int axis = 0; axis < 2; ++axis) {
    const Length& l = given[axis];
    if ((l.present && l.value < 0) || negative_view) return fail(SvgErrorKind::Invalid, "SVG has a negative size");
    if (l.present && l.em && l.value > 0 && font_sizes) return fail(SvgErrorKind::Invalid, "SVG sized by its font");
    *side[axis] = (l.present && !l.relative && l.value > 0) ? l.value : view[axis];
    if (!(*side[axis] > 0)) return fail(SvgErrorKind::Invalid, "SVG has no size");
  }
  return out;
}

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

std::expected<Pixels, SvgError> rasterize_svg(std::span<const std::uint8_t> document, int width, int height,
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

std::expected<std::shared_ptr<const RenderImage>, SvgError> rasterize_svg_mask(std::span<const std::uint8_t> document,
                                                                              Size size, float scale) {
  const int w = std::max(1, static_cast<int>(std::lround(size.width * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(size.height * scale)));
  auto pixels = QH_TRY(rasterize_svg(document, w, h));
  std::vector<std::uint8_t> alpha(static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height));
  for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = pixels.rgba[i * 4 + 3];
  return RenderImage::from_alpha(pixels.width, pixels.height, std::move(alpha));
}

std::expected<std::shared_ptr<const RenderImage>, SvgError> SvgCache::get(std::string_view path, Size size,
                                                                         float scale) {
  Key key{std::string(path), size.width, size.height, scale};
  if (auto it = m_masks.find(key); it != m_masks.end()) return it->second;
  auto doc = m_documents.find(path);
  if (doc == m_documents.end()) {
    auto bytes = m_source(path);
    if (!bytes) return fail(SvgErrorKind::NotFound, bytes.error());
    doc = m_documents.emplace(std::string(path), std::move(*bytes)).first;
  }
  auto mask = rasterize_svg_mask(doc->second, size, scale);
  if (!mask) return std::unexpected(mask.error());
  m_masks.emplace(std::move(key), *mask);
  return *mask;
}

void SvgCache::clear() {
  m_masks.clear();
  m_documents.clear();
}

}  // namespace qh_gui
