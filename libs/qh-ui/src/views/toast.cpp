// The toast layer: the overlay store's toast, faded and slid by the layer's own value.
#include "qh_ui/views/toast.hpp"

#include "qh_ui/fx.hpp"
#include "qh_ui/modals/settings/para.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/color.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::views::toast {
namespace {

using qh_gui::px;
using widgets::Color;
using widgets::to_rgba;

constexpr float kFadeMs = 300;
constexpr widgets::Easing kFade{0.4f, 0.0f, 0.2f, 1.0f};
// The card is at most 400 px wide with 24 px of padding on its left and right, which leaves 400 -
// 2 * 24 = 352 for text. Change this together with those numbers, or lines wrap at a width the
// card doesn't have.
constexpr float kTextWidth = 352;

struct Para {
  float size;
  float weight;
  float line_height;
  Color color;
};
constexpr Para kTitle{13, 600, 19.5f, palette::kWhite};
constexpr Para kMessage{12, 500, 18, palette::kWhite.at(0.90f)};

// A paragraph whose lines are each centred in the toast.
qh_gui::Element paragraph(std::string_view text, const Para& p, qh_gui::Window& window) {
  qh_gui::Element column = modals::settings::para::paragraph(text,
                                           {.color = to_rgba(p.color),
                                            .font_size = p.size,
                                            .font_weight = p.weight,
                                            .line_height = p.line_height,
                                            .max_width = kTextWidth},
                                           window);
  for (qh_gui::Element& line : column.children()) line.justify_center();
  return column;
}

}  // namespace

// Measures with the same size, weight and width that render lays the paragraphs out with, so the
// answer matches the lines on screen. One wrapped text of the two is enough.
bool is_wide(std::string_view title, std::string_view message, qh_gui::Window& window) {
  return widgets::wrap_lines(title, kTitle.size, kTitle.weight, kTextWidth, window).size() >= 2 ||
         widgets::wrap_lines(message, kMessage.size, kMessage.weight, kTextWidth, window).size() >= 2;
}

// The layer starts with the fade at rest and watches the overlay store: a change there marks the
// layer for redrawing, and render then works out what to show. The subscription is kept in the
// layer, so it lives as long as the layer does.
qh_gui::Entity<ToastLayer> ToastLayer::open(qh_gui::Window&, qh_gui::App& cx) {
  const auto overlay = stores::Stores::get(cx).overlay;
  return cx.new_entity<ToastLayer>([&](qh_gui::Context<ToastLayer>& vcx) {
    ToastLayer v{.fade = widgets::Anim::make(kFade, kFadeMs, cx.now())};
    v.subscription = vcx.observe(overlay, [](ToastLayer&, auto, auto& c) { c.notify(); });
    return v;
  });
}

qh_gui::Element ToastLayer::render(qh_gui::Window& window, qh_gui::Context<ToastLayer>& cx) {
  qh_gui::App& app = cx.app();
  qh_gui::Element outer = qh_gui::div().absolute().top(px(0)).left(px(0)).size_full();
  const auto& toast = stores::Stores::get(app).overlay.read().toast;
  // Without a toast the layer is an empty element over the full area.
  if (!toast) return outer;

  const qh_gui::Instant now = app.now();
  // A new generation means another toast took the place of the last one. A fresh value starts its
  // fade from 0 instead of going on from where the old toast stood, say 0.7.
  if (toast->generation != generation) {
    generation = toast->generation;
    fade = widgets::Anim::make(fade.easing, fade.base_duration, now);
  }
  // This runs on each render with a toast. Asking again for the current target changes nothing, so
  // a running fade isn't restarted. A hidden toast is still drawn here, which keeps its text on
  // screen while it fades out.
  fade.animate_to(toast->visible ? 1.0f : 0.0f, now, app.reduced_motion());
  // The store doesn't change during a fade, so the next frame has to be asked for here. Once the
  // fade is at rest the layer draws again on the store's next notice.
  if (fade.is_running(now)) window.request_animation_frame();
  const float v = fade.value_at(now);

  qh_gui::Element card =
      qh_gui::div()
          .id("copied-toast")
          .relative()
          .flex_col()
          .max_w(px(400))
          .padding({14, 24, 14, 24})
          .rounded(12)
          .shadow(widgets::outer_shadows({{0, 8, 24, 0, palette::kSuccess.at(0.40f)}}))
          .opacity(v)
          .text_align(qh_gui::TextAlign::Center)
          .child(fx::fx_canvas(
              {.fills = {widgets::Gradient{135, {{palette::kSuccess.at(0.95f), 0}, {palette::kSuccessDark.at(0.95f), 1}}}},
               .radius = 12}))
          // A column, so that the title's lines take the toast's width and
          // centre in it as the message's do.
          .child(qh_gui::div()
                     .flex_col()
                     .margin({px(0), px(0), px(4), px(0)})
                     .child(paragraph(toast->title, kTitle, window)))
          .child(paragraph(toast->message, kMessage, window));
  // A card with one-line texts shrinks to fit them. Once a text wraps, the card takes the full
  // 400.
  if (is_wide(toast->title, toast->message, window)) card.w(px(400));

  // The bottom offset follows the same value as the opacity: at v = 0 it is 24 - 100 = -76, below
  // the layer's edge, at v = 0.5 it is -26, and at v = 1 the card rests 24 px above the edge.
  return outer.child(qh_gui::div()
                         .absolute()
                         .left(px(0))
                         .w(qh_gui::pct(100))
                         .bottom(px(24 - 100 * (1 - v)))
                         .flex_row()
                         .justify_center()
                         .child(std::move(card)));
}

}  // namespace qh_ui::views::toast
