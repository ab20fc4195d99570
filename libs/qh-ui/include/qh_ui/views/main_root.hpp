// The main window's root view: it builds the main screen's twelve views once
// per opening of the window, stacks them, gives the window its default text
// and owns the window-wide Escape key.
//
//   auto root = cx.new_entity<MainRoot>([&](auto& rcx) { return MainRoot::make(window, rcx); });
//   return qh_gui::AnyView(root);     // what qh_ui::windows::open_main_window does
//
// Layers, bottom to top: the tint picture, background, the top shade, the
// content column (header; news beside the 360 px play column; footer), halo,
// version corner, title bar, offline banner, dialogs, toasts, crash notice.
// At 1000 × 700 the news column is 552 px wide; a wider window widens only it.
//
// Escape (before the focused element sees it): the overlay store's pending
// action, else the open dialogs' own handlers from the top down, else the
// top-most dialog other than Progress is dismissed (a running uninstall
// keeps its dialog). A key none of them used goes on to the focused element.
#pragma once

#include <optional>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/view.hpp>
#include <qh_gui/window.hpp>

#include "qh_ui/state/overlay.hpp"
#include "qh_ui/views/footer.hpp"
#include "qh_ui/views/header.hpp"
#include "qh_ui/views/play.hpp"
#include "qh_ui/views/titlebar.hpp"

namespace qh_ui::views::main_root {

// The Escape routine of the root's key listener; true when the key was used.
using state::overlay::handle_escape;

struct MainRoot {
  // In stacking order. A slot left empty draws nothing.
  std::optional<qh_gui::AnyView> background;
  qh_gui::Entity<titlebar::TitlebarView> titlebar;
  qh_gui::Entity<header::HeaderView> header;
  std::optional<qh_gui::AnyView> news;
  qh_gui::Entity<play::PlayPanel> play;
  qh_gui::Entity<footer::FooterView> footer;
  qh_gui::Entity<footer::VersionCornerView> version;
  std::optional<qh_gui::AnyView> halo;
  std::optional<qh_gui::AnyView> offline;
  std::optional<qh_gui::AnyView> modals;
  std::optional<qh_gui::AnyView> toast;
  std::optional<qh_gui::AnyView> crash;
  qh_gui::FocusHandle focus;

  // Builds the twelve views for `window`, in stacking order, and focuses the root.
  [[nodiscard]] static MainRoot make(qh_gui::Window& window, qh_gui::Context<MainRoot>& cx);
  // The root entity for `window` (once per opening of the main window).
  [[nodiscard]] static qh_gui::Entity<MainRoot> open(qh_gui::Window& window, qh_gui::App& cx);

  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<MainRoot>& cx);
};

}  // namespace qh_ui::views::main_root
