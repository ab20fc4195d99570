// The image viewer: one news picture large over the darkened main window,
// with a round close button.
//
//   overlay.update(cx, [&](auto& o, auto& ocx) { o.open_image_viewer(url, ocx); });
//   // a 1800 × 600 picture shows at 900 × 300, a 400 × 300 one at its own size
//
// While the picture loads only the backdrop shows; a picture that fails shows
// "Просмотр изображения". The backdrop and the button close the viewer.
#pragma once

#include <cstdint>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/geometry.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/window.hpp>

namespace qh_ui::modals::image_viewer {

// The largest size a picture is shown at, in logical pixels.
inline constexpr float kMaxWidth = 900;
inline constexpr float kMaxHeight = 630;

struct ImageViewer {
  qh_gui::Subscription overlay_sub{};
  qh_gui::Subscription images_sub{};

  [[nodiscard]] static qh_gui::Entity<ImageViewer> open(qh_gui::App& cx);

  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<ImageViewer>& cx);
};

// The shown size of a picture of `width` × `height` pixels (0 counts as 1):
// within 900 × 630 and never enlarged.
[[nodiscard]] qh_gui::Size fitted_size(std::uint32_t width, std::uint32_t height);

// Where the close button's top lies, measured from the content's top edge:
// 36 px below the window's top, but at most 50 px above the content.
[[nodiscard]] float close_button_top(float viewport_height, float content_height);

// Closes the viewer and forgets its picture; no sound.
void close(qh_gui::App& cx);

}  // namespace qh_ui::modals::image_viewer
