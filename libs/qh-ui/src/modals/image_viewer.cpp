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
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::modals::image_viewer {
namespace {

using qh_gui::px;
using state::images::ImageLookup;
using state::overlay::Overlay;
using widgets::Anim;
using widgets::Color;
using widgets::to_rgba;

// Shows the picture at one URL over a dark backdrop, with a round close button near its top right
// corner. Each render takes the URL from the overlay store, asks the image cache for the picture
// and sizes it from its natural dimensions. The view observes both stores, so a change in the
// image cache redraws it without any input from the user.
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
          .bg(to_rgba(widgets::mix_color(palette::kBlack.at(0.7f), palette::kDanger.at(0.8f), t)))
          .border(1, to_rgba(palette::hover_border(palette::kDanger, t)))
          .cursor(qh_gui::Cursor::PointingHand)
          .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& ecx) {
            // The button lies inside the content box, which has a click handler of its own; the
            // click ends here and only closes the viewer.
            ecx.stop_propagation();
            close(ecx.app());
          })
          .child(widgets::icon("icons/x.svg", 24, widgets::mix_color(palette::kText, palette::kWhite, t))),
      hover);
}

// What the viewer shows of a picture and how tall it is.
struct Shown {
  qh_gui::Element content;
  // In the same pixels as the viewport's height, because close_button_top subtracts one from the
  // other.
  float height = 0;
};

// The picture at its fitted size with its shadow (empty until a frame is decoded).
qh_gui::Element picture(const ImageLookup& found, qh_gui::Size size, qh_gui::Window& window) {
  // The box has its final size and shadow even without a decoded frame, so nothing shifts when the
  // frame arrives.
  qh_gui::Element picture = qh_gui::div()
                                .size(px(size.width), px(size.height))
                                .rounded(12)
                                .shadow(widgets::outer_shadows({{0, 20, 60, 0, palette::kBlack.at(0.8f)}}));
  if (auto frame = views::news::current_frame(found.image, "image-viewer", window)) {
    picture.child(qh_gui::img(std::move(frame))
                      .id("image-viewer-img")
                      .size_full()
                      .rounded(12)
                      .fit(qh_gui::ObjectFit::Contain));
  }
  return picture;
}

// The picture at `url` as far as the image store has it: a line when it
// failed, the picture once its size is known, nothing before.
std::optional<Shown> shown_content(const std::string& url, qh_gui::Window& window, qh_gui::App& cx) {
  const stores::Stores s = stores::Stores::get(cx);
  const float scale = window.scale_factor();
  // The cache is asked in device pixels, which depend on the window's scale, while the layout
  // below works with the unscaled limits.
  const auto size = state::images::ImageSize::fit(views::news::device_px(kMaxWidth, scale),
                                                  views::news::device_px(kMaxHeight, scale));
  const ImageLookup found = s.images.update(cx, [&](state::images::ImageCache& c, auto& icx) { return c.get(url, size, icx); });
  if (found.state == ImageLookup::State::Failed) {
    // The height of 18 repeats the line height of the single line of text; the close button is
    // placed by it, so the two must change together.
    return Shown{qh_gui::div()
                     .text_size(14)
                     .line_height_px(18)
                     .text_color(to_rgba(palette::kText))
                     .child(qh_gui::text("Просмотр изображения")),
                 18};
  }
  if (found.state != ImageLookup::State::Ready) return std::nullopt;
  const auto& sizes = s.images.read().natural_sizes;
  const auto natural = sizes.find(url);
  // A picture can be ready without an entry for its size; there is nothing to fit then, and the
  // viewer shows it as not yet available.
  if (natural == sizes.end()) return std::nullopt;
  const qh_gui::Size fitted = fitted_size(natural->second.first, natural->second.second);
  return Shown{picture(found, fitted, window), fitted.height};
}

}  // namespace

qh_gui::Size fitted_size(std::uint32_t width, std::uint32_t height) {
  // A side of 0 counts as 1, which keeps the divisions below defined.
  const float w = static_cast<float>(std::max<std::uint32_t>(width, 1));
  const float h = static_cast<float>(std::max<std::uint32_t>(height, 1));
  // The tighter limit wins, and the 1 keeps small pictures from being enlarged. A picture at twice
  // the maximum width and within the maximum height gets 0.5 for both sides, so its proportions
  // stay.
  const float scale = std::min({kMaxWidth / w, kMaxHeight / h, 1.0f});
  return {w * scale, h * scale};
}

// Gives the button's top relative to the content, which is centred in the window. It aims at 36 px
// below the window's top but goes no higher than 50 px above the content. In a 900 px window,
// content of 800 px gives 36 - 50 = -14, while content of 400 px gives -214, held at -50. Content
// as tall as the window gives 36, which puts the button over the picture.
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
  qh_gui::Element backdrop =
      frame::backdrop("image-viewer-overlay", 0.88f, [](qh_gui::EventContext& ecx) { close(ecx.app()); });
  // Taken as a copy, so the string does not depend on the overlay store while the image store is
  // being updated.
  const std::optional<std::string> url = stores::Stores::get(app).overlay.read().image_url;
  std::optional<Shown> shown;
  if (url) shown = shown_content(*url, window, app);
  // No URL, a picture still on its way or one without a known size leaves an empty card, and the
  // backdrop can still be clicked to close the viewer.
  if (!shown) return widgets::centered_layer(std::move(backdrop), qh_gui::div());

  const float viewport_height = window.viewport_size().height;
  // The content box keeps the pointer and the click to itself; otherwise a click on the picture
  // would reach the backdrop and close the viewer.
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
          .child(std::move(shown->content))
          .child(qh_gui::div()
                     .absolute()
                     .right(px(0))
                     .top(px(close_button_top(viewport_height, shown->height)))
                     .child(close_control(window, app))));
}

}  // namespace qh_ui::modals::image_viewer
