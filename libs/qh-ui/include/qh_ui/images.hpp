// Decoded pictures handed to the framework's renderer.
//
//   auto pixels = qh_gui::decode_image(bytes);                     // premultiplied RGBA
//   auto image = qh_ui::images::to_render_image(std::move(*pixels));   // for img(image)
//
// The decoder's pixels are already in the renderer's order and premultiplied:
// they are taken as they are (no channel swap, no second premultiplication).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <qh_gui/image.hpp>
#include <qh_gui/scene.hpp>

namespace qh_ui::images {

[[nodiscard]] std::shared_ptr<const qh_gui::RenderImage> to_render_image(qh_gui::Pixels pixels);

// A colour SVG document drawn at `width` × `height` logical px times `scale`
// (each side rounded, at least 1 px). Null, with a warning in the log, when
// the document does not parse or the picture would exceed the picture
// limits (16,384 px a side, 40 megapixels; nothing is allocated then).
[[nodiscard]] std::shared_ptr<const qh_gui::RenderImage> render_svg(std::span<const std::uint8_t> svg, float width,
                                                                    float height, float scale);

}  // namespace qh_ui::images
