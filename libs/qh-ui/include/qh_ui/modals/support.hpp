// The support dialog: whom to contact when the launcher misbehaves, and two
// buttons that copy the developer's Discord or Telegram handle with a toast.
//
//   // a click on "support-telegram-btn": the handle goes to the clipboard and
//   // the toast "Скопировано: @…" tells where to paste it; the dialog stays
#pragma once

#include <cstdint>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/window.hpp>

namespace qh_ui::modals::support {

enum class Contact : std::uint8_t { Discord = 0, Telegram = 1 };

struct SupportModal {
  [[nodiscard]] static qh_gui::Entity<SupportModal> open(qh_gui::App& cx);

  static void copy_contact(Contact kind, qh_gui::App& cx);
  static void close(qh_gui::App& cx);

  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<SupportModal>& cx);
};

}  // namespace qh_ui::modals::support
