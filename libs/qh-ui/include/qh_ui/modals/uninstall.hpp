// The uninstall dialog: two choices (the launcher with the game build, or all
// data), the core's uninstall command, a busy line and the failure text.
//
//   stores::open_uninstall(cx, false);        // from the settings dialog
//   // a click on "uninstall-all-btn" runs CoreApi::uninstall(1); the dialog
//   // stays busy (choices and cancel dimmed) until the core ends the launcher,
//   // or shows "Ошибка: …" and can be used again
//
// While busy no second choice starts and the dialog does not close.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <qh_core/uninstall_mode.hpp>
#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/window.hpp>

namespace qh_ui::modals::uninstall {

struct UninstallChoice {
  const char* id;
  const char* label;
  const char* description;
  qh_core::UninstallMode mode;
  bool danger;
};

inline constexpr std::array<UninstallChoice, 2> kChoices{{
    {"uninstall-keep-btn", "Лаунчер и сборку",
     "Удалит программу и сборку игры (моды, версии, Java). Настройки и вход в аккаунт останутся.",
     qh_core::UninstallMode::KeepSettings, false},
    {"uninstall-all-btn", "Все данные",
     "Удалит всё: программу, сборку игры, настройки лаунчера и данные входа. Полная очистка.",
     qh_core::UninstallMode::All, true},
}};

inline constexpr const char* kBusyText = "Удаление… лаунчер сейчас закроется";

struct UninstallModal {
  qh_gui::Subscription subscription{};
  // The line under the choices: the busy text or the failure.
  std::optional<std::string> status;
  // The dialog was open at the last notification of the overlay store.
  bool is_open = false;

  [[nodiscard]] static qh_gui::Entity<UninstallModal> open(qh_gui::App& cx);
  [[nodiscard]] static bool is_busy(qh_gui::App& cx);

  void choose(qh_core::UninstallMode mode, qh_gui::Context<UninstallModal>& cx);
  static void dismiss(qh_gui::App& cx);
  void on_overlay_changed(qh_gui::Context<UninstallModal>& cx);

  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<UninstallModal>& cx);
};

// One choice card; `hover` its eased hover, `opacity` 0.5 while busy.
[[nodiscard]] qh_gui::Element choice_card(const UninstallChoice& choice, float hover, bool hovered, float opacity,
                                          qh_gui::Window& window);

}  // namespace qh_ui::modals::uninstall
