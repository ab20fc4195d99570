// The dialogs' backdrop and close button.
#include "frame.hpp"

#include <numbers>
#include <utility>

#include "looks.hpp"
#include "qh_ui/fx.hpp"
#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/color.hpp"
#include "qh_ui/widgets/dialog.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::modals::frame {

using qh_gui::px;
using widgets::Color;
using widgets::Gradient;
using widgets::to_rgba;

// Builds the full-size box, the backdrop and the close button that dialogs share. The caller
// supplies the ids and the click callback, and nothing is stored here: hover progress lives in an
// animation looked up by key, which lets it carry over from one frame to the next.
qh_gui::Element cover() { return qh_gui::div().absolute().top(px(0)).left(px(0)).size_full(); }

qh_gui::Element backdrop(std::string id, float alpha, std::function<void(qh_gui::EventContext&)> on_click) {
  return cover()
      .id(std::move(id))
      .bg(to_rgba(palette::kBlack.at(alpha)))
      .occlude()
      .on_click([f = std::move(on_click)](const qh_gui::MouseUpEvent&, qh_gui::EventContext& cx) { f(cx); });
}

qh_gui::Element close_button(std::string id, std::string anim_id, std::function<void(qh_gui::EventContext&)> on_click,
                             qh_gui::Window& window, qh_gui::App& cx) {
  auto hover = widgets::Anim::keyed(qh_gui::ElementId(std::move(anim_id)), widgets::kButtonHoverMs,
                                    widgets::kButtonEase, window, cx);
  // The border, the cross's colour and its turn all follow this one progress: at 0.5 the cross
  // stands at 45 degrees.
  const float t = widgets::Anim::value(hover, window, cx);
  // The fill depends on the hover state itself and not on the progress, so it switches at once
  // while the rest is still moving.
  const bool hovered = hover.read().is_on();
  const Gradient fill = hovered ? looks::diagonal(palette::kWhite.at(0.15f), palette::kWhite.at(0.08f))
                                : looks::diagonal(palette::kWhite.at(0.08f), palette::kWhite.at(0.04f));
  return widgets::on_hover_anim(
      qh_gui::div()
          .id(std::move(id))
          .absolute()
          .top(px(20))
          .right(px(20))
          .size(px(32), px(32))
          .flex_row()
          .items_center()
          .justify_center()
          .border(1, to_rgba(widgets::mix_color(palette::kWhite.at(0.1f), palette::kAccent, t)))
          .rounded(10)
          .cursor(qh_gui::Cursor::PointingHand)
          .on_click([f = std::move(on_click)](const qh_gui::MouseUpEvent&, qh_gui::EventContext& ecx) {
            // Stopped before the callback runs, so the click goes no further whatever the callback
            // does, including closing the dialog.
            ecx.stop_propagation();
            f(ecx);
          })
          .child(fx::fx_canvas({.fills = {fill}, .radius = 10, .outset = 1}))
          .child(widgets::icon("icons/x.svg", 20, widgets::mix_color(palette::kMuted, palette::kAccent, t))
                     .rotate(t * 90.0f)),
      hover);
}

}  // namespace qh_ui::modals::frame
