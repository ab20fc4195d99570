// The launch's progress as the interface shows it: every record of the
// synchronisation and of the launch's own steps becomes one Progress event.
//
//   qh_core::launch::publish_progress(*state, qh_sync::SyncProgress("Запуск игры...", qh_sync::SyncPhase::Launching, 1));
//   // -> Progress{label "Запуск игры", hint "Игра запускается...", percent 100, launching, phase 6}
#pragma once

#include <cstdint>

#include <qh_core/events.hpp>
#include <qh_sync/progress.hpp>

namespace qh_core {
struct CoreState;
}

namespace qh_core::launch {

// The interface's stage number of a phase: checking 5, mods 0, resources 1,
// installing mods 2, Java 3, launching 6, failed 4.
[[nodiscard]] std::uint8_t interface_stage(qh_sync::SyncPhase phase) noexcept;

// The event payload of a record. The percentage is 100 while launching, else
// the record's own percent unchanged, else done/total rounded (halves away
// from zero, not capped), else 0.
[[nodiscard]] CoreEvent::Progress progress_event(const qh_sync::SyncProgress& progress);

// Sends the record's event to every subscriber; never fails.
void publish_progress(CoreState& state, const qh_sync::SyncProgress& progress);

}  // namespace qh_core::launch
