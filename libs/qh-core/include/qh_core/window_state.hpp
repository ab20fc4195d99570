// The interface's window-state report: the state is kept for the game-event
// sink, and the first report of Active (main window shown and active) starts the
// clean-up after the 1.x launcher on the blocking pool, once per process.
//
//   qh_core::report_window_state(*state, runtime, WindowState::Hidden);   // stored, nothing started
//   qh_core::report_window_state(*state, runtime, WindowState::Active);   // true: the clean-up started now
#pragma once

#include <atomic>
#include <cstdint>

#include <asio/any_io_executor.hpp>
#include <qh_core/events.hpp>

namespace qh_core {

struct CoreState;

// Stores the state; gives whether this call started the clean-up. The flag
// overload is for tests; the other uses the process-wide flag.
bool report_window_state(CoreState& state, const asio::any_io_executor& runtime, WindowState value,
                         std::atomic<bool>& migration_started);
bool report_window_state(CoreState& state, const asio::any_io_executor& runtime, WindowState value);

}  // namespace qh_core
