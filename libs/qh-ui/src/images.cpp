// Decoded pictures to render images.
#include "qh_ui/images.hpp"

namespace qh_ui::images {

std::shared_ptr<const qh_gui::RenderImage> to_render_image(qh_gui::Pixels pixels) {
  return qh_gui::to_render_image(std::move(pixels));
}

}  // namespace qh_ui::images
