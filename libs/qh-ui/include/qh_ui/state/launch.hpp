// Starting the game from the play button: the checks before the core is
// asked, the launch itself, and what the play panel and the progress dialog
// show while the core reports progress and the game runs.
//
//   store.launch(cx);                        // the play button
//   store.apply_progress(event, cx);         // the pump, for each Progress event
#pragma once

#include <cstdint>
#include <string>

#include <qh_core/core_api.hpp>
#include <qh_core/events.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/task.hpp>
#include <qh_logic/launch.hpp>

namespace qh_ui::state::launch {

enum class LaunchState : std::uint8_t { Idle = 0, Preparing = 1, Launching = 2, Running = 3 };

inline constexpr const char* kAddonsBusyTitle = "Идёт загрузка дополнений";
inline constexpr const char* kAddonsBusyMessage = "Дождитесь завершения установки дополнений перед запуском игры";
inline constexpr const char* kNoPlayerName = "Введите никнейм или войдите через Microsoft";
inline constexpr const char* kUnknownLaunchError = "Неизвестная ошибка запуска";

struct LaunchStore {
  qh_logic::launch::LaunchView status = qh_logic::launch::loading_status();
  qh_gui::Task<void> launch_task;
  bool busy = false;
  bool active = false;
  LaunchState state = LaunchState::Idle;

  // Whether a Play may start: nothing is launching and no game runs.
  [[nodiscard]] bool accepts_play() const noexcept { return !busy && state != LaunchState::Running; }
  // The play button: refusals first (busy or running, add-on downloads, player name),
  // then the progress dialog and the core's launch.
  void launch(qh_gui::Context<LaunchStore>& cx);
  // The core's answer to the launch.
  void apply_launch_result(const qh_core::CommandResult& result, qh_gui::Context<LaunchStore>& cx);
  // A Progress event; a record whose percent is not finite keeps the bar and
  // the percent text as they were.
  void apply_progress(const qh_core::CoreEvent::Progress& record, qh_gui::Context<LaunchStore>& cx);
  // A game output line, kept only while the progress dialog is open and a
  // launch is busy.
  void push_log_line(std::string_view line, qh_core::OutputStream stream, qh_gui::Context<LaunchStore>& cx);
  // The launcher was hidden while the game runs.
  void enter_running(qh_gui::Context<LaunchStore>& cx);
  // The launcher is shown again after the game.
  void reset(qh_gui::Context<LaunchStore>& cx);
  // The progress dialog's close button: the launch goes on.
  void close_progress(qh_gui::Context<LaunchStore>& cx);
};

// What the status texts read of a core Progress event.
[[nodiscard]] qh_logic::launch::ProgressReport progress_report(const qh_core::CoreEvent::Progress& record);

}  // namespace qh_ui::state::launch
