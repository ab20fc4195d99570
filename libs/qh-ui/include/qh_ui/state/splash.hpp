// What the splash window shows: the status line, the start-up progress and
// whether the start-up failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <qh_core/events.hpp>
#include <qh_gui/entity.hpp>

namespace qh_ui::state::splash {

inline constexpr const char* kFailedText = "Критическая ошибка. Перезапустите лаунчер.";

struct SplashStore {
  std::string status_text = "Загрузка...";
  std::optional<std::uint8_t> percent;
  std::uint8_t status_kind = 0;
  bool failed = false;

  // A SplashProgress event: the percent (at most 100) and a non-empty text.
  void apply_progress(const qh_core::CoreEvent::SplashProgress& event, qh_gui::Context<SplashStore>& cx);
  // A SplashStatus event: its kind and text.
  void apply_status(const qh_core::CoreEvent::SplashStatus& event, qh_gui::Context<SplashStore>& cx);
  // The failed start-up: the error look with the critical-error text.
  void fail(qh_gui::Context<SplashStore>& cx);
};

}  // namespace qh_ui::state::splash
