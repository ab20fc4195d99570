// The dialogs' shared centring layer and footer button.
#include "qh_ui/widgets/dialog.hpp"

#include <chrono>
#include <utility>

#include "qh_ui/widgets/builders.hpp"

namespace qh_ui::widgets {

// Provides parts that dialogs share: a full-size layer that holds a backdrop and centres the card
// added after it, footer buttons, a phase for repeating animations and a line of text.
// hover_dialog_button fetches the animation kept under the button's id, reads its value and flag,
// and passes all three to add_dialog_button, whose hover handler feeds the same animation.
qh_gui::Element centered_layer(qh_gui::Element backdrop, qh_gui::Element card) {
  return qh_gui::div()
      .absolute()
      .top(qh_gui::px(0))
      .left(qh_gui::px(0))
      .size_full()
      .flex_row()
      .items_center()
      .justify_center()
      .child(std::move(backdrop))
      .child(std::move(card));
}

qh_gui::Element add_dialog_button(std::string id, DialogButtonTone tone, std::string label,
                                  const qh_gui::Entity<Anim>& hover_anim, float hover, bool hovered) {
  return on_hover_anim(
      dialog_button(std::move(id), tone, std::move(label), hover, hovered, 1).cursor(qh_gui::Cursor::PointingHand),
      hover_anim);
}

qh_gui::Element hover_dialog_button(std::string id, DialogButtonTone tone, std::string label, qh_gui::Window& window,
                                    qh_gui::App& cx) {
  const auto hover = Anim::keyed(id, kButtonHoverMs, kButtonEase, window, cx);
  const float v = Anim::value(hover, window, cx);
  return add_dialog_button(std::move(id), tone, std::move(label), hover, v, hover.read().is_on());
}

float cycle_phase(qh_gui::Instant now, qh_gui::Instant origin, std::uint64_t cycle_us) {
  // A zero cycle would divide by zero, and a time before the origin has no phase; both give 0.
  if (cycle_us == 0 || now <= origin) return 0;
  const auto us = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - origin).count());
  // The remainder is taken in whole microseconds, so precision does not fade over a long run:
  // 2,500 us in a cycle of 1,000 gives 0.5.
  return static_cast<float>(static_cast<double>(us % cycle_us) / static_cast<double>(cycle_us));
}

qh_gui::Element text_line(std::string text, float size, std::uint16_t weight, float line_height, Color color) {
  return qh_gui::div()
      .text_size(size)
      .font_weight(weight)
      .line_height_px(line_height)
      .text_color(to_rgba(color))
      .child(qh_gui::text(std::move(text)));
}

}  // namespace qh_ui::widgets
