// The main window's root view. Building it tells the background store that
// the main view exists (which first starts the main window's glow).
//
//   return qh_gui::AnyView(qh_ui::views::main_root::MainRoot::open(window, cx));
#pragma once

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/window.hpp>

namespace qh_ui::views::main_root {

struct MainRoot {
  // Builds the root view for `window` (once per opening of the main window).
  [[nodiscard]] static qh_gui::Entity<MainRoot> open(qh_gui::Window& window, qh_gui::App& cx);
  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<MainRoot>& cx);
};

}  // namespace qh_ui::views::main_root
