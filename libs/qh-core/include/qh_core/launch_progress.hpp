// The launch's progress as the interface shows it: every record of the
// synchronisation and of the launch's own steps becomes one Progress event.
//
//   qh_core::launch::publish_progress(*state, qh_sync::SyncProgress("Запуск игры...", qh_sync::SyncPhase::Launching, 1));
//   // -> Progress{label "Запуск игры", hint "Игра запускается...", percent 100, launching, phase Launching}
#pragma once

#include <cstdint>

#include <qh_core/events.hpp>
#include <qh_sync/progress.hpp>

namespace qh_core {
struct CoreState;
}

namespace qh_core::launch {

// The interface's stage of a phase (the two enums number them differently).
[[nodiscard]] LaunchStage interface_stage(qh_sync::SyncPhase phase) noexcept;

// The event payload of a record. The percentage is 100 while launching, else
// the record's own percent unchanged, else done/total rounded (halves away
// from zero, not capped), else 0.
[[nodiscard]] CoreEvent::Progress progress_event(const qh_sync::SyncProgress& progress);

// Sends the record's event to every subscriber; never fails.
void publish_progress(CoreState& state, const qh_sync::SyncProgress& progress);

}  // namespace qh_core::launch
