// SVG pictures rasterised from memory. A document that names anything outside
// itself (an href or url() that is not a "#fragment", a DOCTYPE or entity) is
// refused, so drawing an icon never reads a file or the network.
//
//   qh_gui::SvgCache icons([](std::string_view path) { return assets.read(path); });
//   auto mask = icons.get("icons/folder.svg", {16, 16}, window_scale);   // Alpha8
//   scene.push_monochrome_sprite({.bounds = b, .mask = *mask, .tint = text_color});
//
// Icons are tinted through their alpha: the mask keeps only coverage and the
// scene's MonochromeSprite gives the colour.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qh_gui/geometry.hpp"
#include "qh_gui/image.hpp"
#include "qh_gui/scene.hpp"

namespace qh_gui {

enum class SvgErrorKind : std::uint8_t {
  ExternalReference,  // the document points outside itself
  Invalid,            // not a document the rasteriser can read, or no pixels
  TooLarge,           // the requested pixel size exceeds the picture limits
  NotFound,           // the cache's source has no such path
};

struct SvgError {
  SvgErrorKind kind = SvgErrorKind::Invalid;
  std::string message;
};

// Refuses documents with external references (see the top of this file).
[[nodiscard]] std::expected<void, SvgError> check_svg_self_contained(std::string_view document);

// What rasterize_svg checks before it draws, alone: the document refers to
// nothing outside itself, has a size the rasteriser reads, fits the picture
// limits at the size asked for, and its estimated work is within the bounds.
[[nodiscard]] std::expected<void, SvgError> check_svg(std::span<const std::uint8_t> document, int width, int height,
                                                     const ImageLimits& limits = {});

// Full-colour premultiplied pixels of `width` × `height` px; 0 for either side
// means the document's own size (keeping its aspect ratio when one is given).
// Thread-safe.
[[nodiscard]] std::expected<Pixels, SvgError> rasterize_svg(std::span<const std::uint8_t> document, int width,
                                                           int height, const ImageLimits& limits = {});

// An Alpha8 mask of `size` logical px at `scale` (rounded to whole pixels).
[[nodiscard]] std::expected<std::shared_ptr<const RenderImage>, SvgError> rasterize_svg_mask(
    std::span<const std::uint8_t> document, Size size, float scale);

// Masks by (path, size, scale); documents are read once from the source.
// Main thread only.
class SvgCache {
 public:
  using Source = std::function<std::expected<std::vector<std::uint8_t>, std::string>(std::string_view path)>;

  explicit SvgCache(Source source) : m_source(std::move(source)) {}

  [[nodiscard]] std::expected<std::shared_ptr<const RenderImage>, SvgError> get(std::string_view path, Size size,
                                                                               float scale);
  [[nodiscard]] std::size_t cached_masks() const { return m_masks.size(); }
  void clear();

 private:
  using Key = std::tuple<std::string, float, float, float>;
  Source m_source;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> m_documents;
  std::map<Key, std::shared_ptr<const RenderImage>> m_masks;
};

}  // namespace qh_gui
