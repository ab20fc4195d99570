// SVG documents as alpha masks for icons, drawn once per size and kept.
#include <algorithm>
#include <cmath>

#include "qh_base/try.hpp"
#include "qh_gui/svg.hpp"

namespace qh_gui {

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
    if (!bytes) return std::unexpected(SvgError{SvgErrorKind::NotFound, bytes.error()});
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
