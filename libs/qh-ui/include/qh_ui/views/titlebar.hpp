// The main window's own window controls: a 28 px bar across the top with
// minimise and close at its right end. The buttons brighten under the
// pointer and shrink a little while pressed; a click plays the click sound,
// then minimises the window or quits the launcher.
//
// Dragging the bar's free part moves the window; the buttons keep their
// clicks (at width 1000 the drag region is x 0–916, the buttons 916–996).
#pragma once

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/window.hpp>

namespace qh_ui::views::titlebar {

enum class WindowButton { Minimize, Close };

struct TitlebarView {
  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<TitlebarView>& cx);
};

// One 40 × 28 button with its hover and press animations.
[[nodiscard]] qh_gui::Element window_button(WindowButton which, qh_gui::Window& window, qh_gui::App& cx);

}  // namespace qh_ui::views::titlebar
