// Pieces every dialog shares: the full-window layer that centres a dialog's
// card over its backdrop, and the footer button that drives its own hover.
//
//   Element cancel = hover_dialog_button("uninstall-cancel-btn", DialogButtonTone::Neutral, "Отмена", window, cx)
//                        .on_click(...);
//   return centered_layer(std::move(backdrop), modal_card("uninstall-card", 440).child(std::move(cancel)));
//
// The backdrop places itself over the whole window (absolute, 100% × 100%);
// the card sits in the middle of the window whatever its size.
#pragma once

#include <cstdint>
#include <string>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/time.hpp>

#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/color.hpp"

namespace qh_ui::widgets {

// Buttons and tiles ease their hover with this over 250 ms.
inline constexpr Easing kButtonEase{0.4f, 0.0f, 0.2f, 1.0f};
inline constexpr std::uint32_t kButtonHoverMs = 250;

// The width a dialog card leaves its content: the card's width less its
// padding and border on both sides (374 in a 440 card).
[[nodiscard]] float card_content_width(float card_width);

// One line of a dialog's text: a box of the given size, weight, line height
// and colour holding the text.
[[nodiscard]] qh_gui::Element text_line(std::string text, float size, std::uint16_t weight, float line_height,
                                        Color color);

// A full-window layer (absolute, 100% × 100%) centring its children on both
// axes: first `backdrop`, then `card` above it.
[[nodiscard]] qh_gui::Element centered_layer(qh_gui::Element backdrop, qh_gui::Element card);

// dialog_button at full opacity with the pointing hand, whose hover drives
// `hover_anim`; `hover` and `hovered` are that Anim's eased value and on flag.
// Appends nothing anywhere: the caller places the result.
[[nodiscard]] qh_gui::Element add_dialog_button(std::string id, DialogButtonTone tone, std::string label,
                                                const qh_gui::Entity<Anim>& hover_anim, float hover, bool hovered);
// add_dialog_button with its own hover Anim, kept in the window under `id`
// (kButtonEase over kButtonHoverMs).
[[nodiscard]] qh_gui::Element hover_dialog_button(std::string id, DialogButtonTone tone, std::string label,
                                                  qh_gui::Window& window, qh_gui::App& cx);

// Where `now` stands in a looping animation started at `origin`: whole
// microseconds since then, modulo the cycle, over the cycle (0..1; 0 before
// the origin).
[[nodiscard]] float cycle_phase(qh_gui::Instant now, qh_gui::Instant origin, std::uint64_t cycle_us);

}  // namespace qh_ui::widgets
