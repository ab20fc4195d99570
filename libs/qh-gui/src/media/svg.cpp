// SVG rasterising through SDL2_image's built-in rasteriser, and the mask cache.
#include "qh_gui/svg.hpp"

#include "surface_pixels.hpp"

#include <qh_base/ascii.hpp>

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
  if (auto ok = check_svg_self_contained(text); !ok) return std::unexpected(ok.error());
  if (width < 0 || height < 0) return fail(SvgErrorKind::Invalid, "SVG size is negative");
  // SDL_image leaks the parsed document when it finds no picture size in it;
  // text without any <svg element never reaches it.
  if (qh_base::ascii_lower(text).find("<svg") == std::string::npos) return fail(SvgErrorKind::Invalid, "not an SVG document");
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > limits.max_pixels ||
      static_cast<std::uint32_t>(std::max(width, height)) > limits.max_side) {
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
  auto pixels = rasterize_svg(document, w, h);
  if (!pixels) return std::unexpected(pixels.error());
  std::vector<std::uint8_t> alpha(static_cast<std::size_t>(pixels->width) * static_cast<std::size_t>(pixels->height));
  for (std::size_t i = 0; i < alpha.size(); ++i) alpha[i] = pixels->rgba[i * 4 + 3];
  return RenderImage::from_alpha(pixels->width, pixels->height, std::move(alpha));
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
