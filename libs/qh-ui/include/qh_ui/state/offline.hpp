// Offline mode as the banner shows it: whether the launcher works offline
// and the seconds to the core's next reconnect attempt.
#pragma once

#include <cstdint>

#include <qh_core/core_api.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/task.hpp>

namespace qh_ui::state::offline {

struct OfflineStore {
  qh_gui::Task<void> countdown_task;
  std::uint32_t seconds_left = 0;
  std::uint32_t interval = 30;
  bool offline = false;
  bool countdown_started = false;
  bool reconnecting = false;

  // Counts down by one a second from min(interval, seconds) to 0; interval 0
  // counts as 30; seconds 0 starts no count.
  void start_countdown(std::uint32_t seconds, std::uint32_t interval, qh_gui::Context<OfflineStore>& cx);
  // At start-up, once the main window is open: offline when the core polls.
  void mark_offline_at_startup(const qh_core::ReconnectStatus& status, qh_gui::Context<OfflineStore>& cx);
  void go_online(qh_gui::Context<OfflineStore>& cx);
  // seconds_left / interval, 0 when interval is 0.
  [[nodiscard]] float ratio() const;
};

}  // namespace qh_ui::state::offline
