// Direct ERROR lines that bypass the queue, for reports that must reach the
// disk even when the process dies right after (panics, fatal signals).
//
//   qh_log::write_error_line("[App] Panic: ...");
//   // appends "[2025-01-31T09:05:07.042Z] [ERROR] [App] Panic: ...\n" to today's file
//
// Both do nothing while no log folder is recorded (before qh_log::init, or
// when init found no writable folder). Every error is ignored.
#pragma once

#include <string_view>

namespace qh_log {

// Opens today's file in the recorded log folder, appends the line, closes it.
void write_error_line(std::string_view message) noexcept;

// The same using only async-signal-safe calls (no allocation, no locks), for
// signal handlers. The message is a NUL-terminated text; long ones are cut.
void write_error_line_signal_safe(const char* message) noexcept;

}  // namespace qh_log
