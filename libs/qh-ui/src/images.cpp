// Decoded pictures to render images, and colour SVG documents rasterised.
#include "qh_ui/images.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <qh_gui/svg.hpp>
#include <qh_log/log.hpp>

namespace qh_ui::images {
namespace {

// Turns pictures into render images: decoded pixels pass straight through, while an SVG is
// rasterised at device size and converted to straight alpha first. Logical sides are scaled and
// rounded here, so 24 at scale 1.5 becomes 36 px, and a NaN or a size below 1 becomes 1. A refused
// or failed SVG is logged and comes back as a null pointer, which callers must handle.
std::int64_t device_side(float logical, float scale) {
  const double v = std::round(static_cast<double>(logical) * static_cast<double>(scale));
  if (!(v >= 1)) return 1;  // NaN and tiny sizes too
  return static_cast<std::int64_t>(std::min(v, static_cast<double>(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

std::shared_ptr<const qh_gui::RenderImage> to_render_image(qh_gui::Pixels pixels) {
  return qh_gui::to_render_image(std::move(pixels));
}

std::shared_ptr<const qh_gui::RenderImage> render_svg(std::span<const std::uint8_t> svg, float width, float height,
                                                      float scale) {
  const std::int64_t w = device_side(width, scale);
  const std::int64_t h = device_side(height, scale);
  const qh_gui::ImageLimits limits;
  // The sides are tested before the area, so an oversized picture is refused before the rasteriser
  // is asked for it.
  if (w > limits.max_side || h > limits.max_side || static_cast<std::uint64_t>(w * h) > limits.max_pixels) {
    qh_log::warn("[UI] Failed to render SVG: {} x {} px exceeds the picture limits", std::to_string(w),
                 std::to_string(h));
    return nullptr;
  }
  auto pixels = qh_gui::rasterize_svg(svg, static_cast<int>(w), static_cast<int>(h), limits);
  if (!pixels) {
    const bool parse = pixels.error().kind == qh_gui::SvgErrorKind::Invalid ||
                       pixels.error().kind == qh_gui::SvgErrorKind::ExternalReference;
    qh_log::warn("[UI] Failed to {} SVG: {}", parse ? "parse" : "render", pixels.error().message);
    return nullptr;
  }
  // The rasteriser's pixels are premultiplied: straight colour for from_rgba.
  std::vector<std::uint8_t>& rgba = pixels->rgba;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const std::uint8_t a = rgba[i + 3];
    // A fully clear pixel has no colour to recover, and dividing by its zero alpha must be
    // avoided.
    if (a == 0) continue;
    const float k = static_cast<float>(a) / 255.0f;
    for (std::size_t c = 0; c < 3; ++c) {
      // A stored 64 at alpha 128 gives 127.5, cut to 127. The clamp catches a channel larger than
      // its alpha, which would otherwise leave the byte range.
      rgba[i + c] = static_cast<std::uint8_t>(std::clamp(static_cast<float>(rgba[i + c]) / k, 0.0f, 255.0f));
    }
  }
  return qh_gui::RenderImage::from_rgba(pixels->width, pixels->height, rgba);
}

}  // namespace qh_ui::images
