// SVG rasterising through SDL2_image's built-in rasteriser, and the mask cache.
#include "qh_gui/svg.hpp"

#include "surface_pixels.hpp"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace qh_gui {
namespace {

std::unexpected<SvgError> fail(SvgErrorKind kind, std::string message) {
  return std::unexpected(SvgError{kind, std::move(message)});
}

std::string lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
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

}  // namespace

std::expected<void, SvgError> check_svg_self_contained(std::string_view document) {
  const std::string text = lowercase(document);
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
  if (lowercase(text).find("<svg") == std::string::npos) return fail(SvgErrorKind::Invalid, "not an SVG document");
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > limits.max_pixels ||
      static_cast<std::uint32_t>(std::max(width, height)) > limits.max_side) {
    return fail(SvgErrorKind::TooLarge, "SVG size exceeds the picture limits");
  }
  // The rasteriser parses in place and wants a terminated string of its own.
  std::vector<char> copy(text.begin(), text.end());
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
