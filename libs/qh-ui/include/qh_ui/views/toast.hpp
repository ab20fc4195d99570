// The toast layer: the overlay store's toast as a green notice that rises
// from the bottom edge of the main window, stays while the store keeps it
// visible and sinks away.
//
//   auto toast = qh_ui::views::toast::ToastLayer::open(window, cx);
//   stores::show_toast(cx, "Скопировано: @quendarholm", "…");
//   // 10 ms later the toast fades in and rises to 24 px above the bottom
//   // (300 ms); 5 s after the call it sinks and fades out again.
//
// A new toast (a new generation) starts from nothing at once, whatever the
// old one was doing. The toast is as wide as its longer line plus 48 px of
// padding, or 400 px when the title or the message needs two lines at 352 px.
// Under reduced motion it appears and goes without moving.
#pragma once

#include <cstdint>
#include <string_view>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/window.hpp>

#include "qh_ui/widgets/anim.hpp"

namespace qh_ui::views::toast {

struct ToastLayer {
  // Drives opacity and position: 0 out of sight, 1 shown.
  widgets::Anim fade;
  // The generation of the last toast the layer saw.
  std::uint64_t generation = 0;
  qh_gui::Subscription subscription{};

  // The toast layer of a main window, redrawn whenever the overlay store notifies.
  [[nodiscard]] static qh_gui::Entity<ToastLayer> open(qh_gui::Window& window, qh_gui::App& cx);
  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<ToastLayer>& cx);
};

// Whether a toast with this title and message takes the full 400 px width.
[[nodiscard]] bool is_wide(std::string_view title, std::string_view message, qh_gui::Window& window);

}  // namespace qh_ui::views::toast
