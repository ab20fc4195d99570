// The confirmation dialog: the overlay store's pending question with its
// title, message and two buttons, drawn above every other dialog.
//
//   auto answer = overlay.update(cx, [](auto& o, auto& ocx) {
//     return o.confirm({"Сбросить папку игры?", "…", "Сбросить", "Отмена"}, ocx);
//   });
//   bool yes = (co_await answer).value_or(false);   // true only for "confirm-ok"
//
// "confirm-cancel" and a click on the dark area around the card answer false;
// a click on the card itself does nothing. Each question is answered once.
#pragma once

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/window.hpp>

namespace qh_ui::modals::confirm {

struct ConfirmDialog {
  qh_gui::Subscription subscription{};

  // Redrawn on every notification of the overlay store.
  [[nodiscard]] static qh_gui::Entity<ConfirmDialog> open(qh_gui::App& cx);
  // The click sound, then the pending question answered and the dialog closed.
  static void answer(bool confirmed, qh_gui::App& cx);

  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<ConfirmDialog>& cx);
};

}  // namespace qh_ui::modals::confirm
