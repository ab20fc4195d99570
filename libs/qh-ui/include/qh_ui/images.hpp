// Decoded pictures handed to the framework's renderer.
//
//   auto pixels = qh_gui::decode_image(bytes);                     // premultiplied RGBA
//   auto image = qh_ui::images::to_render_image(std::move(*pixels));   // for img(image)
//
// The decoder's pixels are already in the renderer's order and premultiplied:
// they are taken as they are (no channel swap, no second premultiplication).
#pragma once

#include <memory>

#include <qh_gui/image.hpp>
#include <qh_gui/scene.hpp>

namespace qh_ui::images {

[[nodiscard]] std::shared_ptr<const qh_gui::RenderImage> to_render_image(qh_gui::Pixels pixels);

}  // namespace qh_ui::images
