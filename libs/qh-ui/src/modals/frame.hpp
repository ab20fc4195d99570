// Pieces the dialogs draw alike: the dark backdrop behind a card and the
// small square close button in a card's top right corner.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <qh_gui/element.hpp>
#include <qh_gui/window.hpp>

namespace qh_ui::modals::frame {

// The alpha of the backdrop behind most dialogs.
inline constexpr float kBackdropAlpha = 0.8f;
// The rate of a dialog's own clock while something in it moves.
inline constexpr std::uint32_t kFramesPerSecond = 60;

// A full-window black backdrop at `alpha` that keeps the pointer from
// everything beneath; `on_click` runs for a click on it.
[[nodiscard]] qh_gui::Element backdrop(std::string id, float alpha,
                                       std::function<void(qh_gui::EventContext&)> on_click);

// The 32 × 32 close button placed 20 px from a card's top and right edges:
// its border and cross turn orange with the hover kept under `anim_id`
// (250 ms) and the cross makes a quarter turn. A click stops there and runs
// `on_click`.
[[nodiscard]] qh_gui::Element close_button(std::string id, std::string anim_id,
                                           std::function<void(qh_gui::EventContext&)> on_click,
                                           qh_gui::Window& window, qh_gui::App& cx);

// A box over its whole parent (absolute at the top-left corner, 100% × 100%).
[[nodiscard]] qh_gui::Element cover();

}  // namespace qh_ui::modals::frame
