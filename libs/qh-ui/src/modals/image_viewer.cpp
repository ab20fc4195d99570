// The image viewer.
#include "qh_ui/modals/image_viewer.hpp"

#include <algorithm>
#include <optional>

#include "frame.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/views/news.hpp"
#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/dialog.hpp"

namespace qh_ui::modals::image_viewer {
namespace {

using qh_gui::px;
using state::images::ImageLookup;
using state::overlay::Overlay;
using widgets::Anim;
using widgets::Color;
using widgets::to_rgba;

constexpr widgets::Easing kHoverEase{0.25f, 0.1f, 0.25f, 1};

qh_gui::Element close_control(qh_gui::Window& window, qh_gui::App& cx) {
  auto hover = Anim::keyed("image-viewer-close-hover", 200, kHoverEase, window, cx);
  const float t = Anim::value(hover, window, cx);
  return widgets::on_hover_anim(
      qh_gui::div()
          .id("image-viewer-close")
          .size(px(40), px(40))
          .flex_row()
          .items_center()
          .justify_center()
          .rounded(9999)
          .bg(to_rgba(widgets::mix_color(Color::hex(0x000000, 0.7f), Color::hex(0xef4444, 0.8f), t)))
          .border(1, to_rgba(widgets::mix_color(Color::hex(0x262626), Color::hex(0xef4444), t)))
          .cursor(qh_gui::Cursor::PointingHand)
          .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& ecx) {
            ecx.stop_propagation();
            close(ecx.app());
          })
          .child(widgets::icon("icons/x.svg", 24, widgets::mix_color(Color::hex(0xfafafa), Color::hex(0xffffff), t))),
      hover);
}

}  // namespace

qh_gui::Size fitted_size(std::uint32_t width, std::uint32_t height) {
  const float w = static_cast<float>(std::max<std::uint32_t>(width, 1));
  const float h = static_cast<float>(std::max<std::uint32_t>(height, 1));
  const float scale = std::min({kMaxWidth / w, kMaxHeight / h, 1.0f});
  return {w * scale, h * scale};
}

float close_button_top(float viewport_height, float content_height) {
  return std::max(36 - (viewport_height - content_height) / 2, -50.0f);
}

void close(qh_gui::App& cx) {
  stores::Stores::get(cx).overlay.update(
      cx, [](state::overlay::OverlayStore& o, auto& ocx) { o.dismiss(Overlay::ImageViewer, ocx); });
}

qh_gui::Entity<ImageViewer> ImageViewer::open(qh_gui::App& cx) {
  const stores::Stores s = stores::Stores::get(cx);
  return cx.new_entity<ImageViewer>([&](qh_gui::Context<ImageViewer>& vcx) {
    ImageViewer v;
    v.overlay_sub = vcx.observe(s.overlay, [](ImageViewer&, auto, auto& c) { c.notify(); });
    v.images_sub = vcx.observe(s.images, [](ImageViewer&, auto, auto& c) { c.notify(); });
    return v;
  });
}

qh_gui::Element ImageViewer::render(qh_gui::Window& window, qh_gui::Context<ImageViewer>& cx) {
  qh_gui::App& app = cx.app();
  const stores::Stores s = stores::Stores::get(app);
  qh_gui::Element backdrop =
      frame::backdrop("image-viewer-overlay", 0.88f, [](qh_gui::EventContext& ecx) { close(ecx.app()); });
  const std::optional<std::string> url = s.overlay.read().image_url;
  if (!url) return widgets::centered_layer(std::move(backdrop), qh_gui::div());

  const float scale = window.scale_factor();
  const auto size = state::images::ImageSize::fit(views::news::device_px(kMaxWidth, scale),
                                                  views::news::device_px(kMaxHeight, scale));
  const ImageLookup found = s.images.update(app, [&](state::images::ImageCache& c, auto& icx) { return c.get(*url, size, icx); });

  std::optional<qh_gui::Element> content;
  float content_height = 0;
  if (found.state == ImageLookup::State::Failed) {
    content = qh_gui::div()
                  .text_size(14)
                  .line_height_px(18)
                  .text_color(to_rgba(Color::hex(0xfafafa)))
                  .child(qh_gui::text("Просмотр изображения"));
    content_height = 18;
  } else if (found.state == ImageLookup::State::Ready) {
    const auto& sizes = s.images.read().natural_sizes;
    if (const auto natural = sizes.find(*url); natural != sizes.end()) {
      const qh_gui::Size shown = fitted_size(natural->second.first, natural->second.second);
      qh_gui::Element picture = qh_gui::div()
                                    .size(px(shown.width), px(shown.height))
                                    .rounded(12)
                                    .shadow(widgets::outer_shadows({{0, 20, 60, 0, Color::hex(0x000000, 0.8f)}}));
      if (auto frame = views::news::current_frame(found.image, "image-viewer", window)) {
        picture.child(qh_gui::img(std::move(frame))
                          .id("image-viewer-img")
                          .size_full()
                          .rounded(12)
                          .fit(qh_gui::ObjectFit::Contain));
      }
      content = std::move(picture);
      content_height = shown.height;
    }
  }
  if (!content) return widgets::centered_layer(std::move(backdrop), qh_gui::div());

  const float viewport_height = window.viewport_size().height;
  return widgets::centered_layer(
      std::move(backdrop),
      qh_gui::div()
          .id("image-viewer-content")
          .relative()
          .flex_row()
          .items_center()
          .justify_center()
          .occlude()
          .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& ecx) { ecx.stop_propagation(); })
          .child(std::move(*content))
          .child(qh_gui::div()
                     .absolute()
                     .right(px(0))
                     .top(px(close_button_top(viewport_height, content_height)))
                     .child(close_control(window, app))));
}

}  // namespace qh_ui::modals::image_viewer
