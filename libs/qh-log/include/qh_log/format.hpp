// The log's text forms: one line, the daily file name, the level switch.
//
//   format_line(t, Level::Info, "[App] Exited")
//     -> "[2025-01-31T09:05:07.042Z] [INFO] [App] Exited\n"
//   daily_file_name(t)                 -> "2025-01-31.log"   (UTC date)
//   level_from_debug_variable("TRUE")  -> Level::Debug
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <qh_log/log.hpp>

namespace qh_log {

using TimePoint = std::chrono::system_clock::time_point;

// "[%Y-%m-%dT%H:%M:%S%.3fZ] [LEVEL] message\n" in UTC, milliseconds truncated.
// Control characters in the message are escaped ("\r", "\x1b", "\x7f"; a tab
// stays), and so are the Unicode line breaks ("\u0085", "\u2028", "\u2029").
// The rule of the file: a physical line that starts with '[' is an entry's head;
// every other one continues the entry above it and starts with kContinuationMark.
// A line feed in a message stays a line break followed by that mark, unless the
// text after it starts with '[', which is written "\n" (one line).
//   format_line(t, Level::Info, "a\n [2025-01-31T00:00:00.000Z] [INFO] b")
//     -> "[...] [INFO] a\n|  [2025-01-31T00:00:00.000Z] [INFO] b\n"
//   format_line(t, Level::Info, "a\n[2025-01-31T00:00:00.000Z] [INFO] b")
//     -> "[...] [INFO] a\\n[2025-01-31T00:00:00.000Z] [INFO] b\n"  (one line)
[[nodiscard]] std::string format_line(TimePoint time, Level level, std::string_view message);

// What starts every continuation line of a message.
inline constexpr std::string_view kContinuationMark = "| ";

// Appends the same line to `out` (the queue's hot path reuses one buffer).
void append_line(std::string& out, TimePoint time, Level level, std::string_view message);

// The UTC date of `time` as "%Y-%m-%d" followed by ".log".
[[nodiscard]] std::string daily_file_name(TimePoint time);

// The level fixed by LAUNCHER_DEBUG's value: Debug for exactly "1" or for
// "true" in any mix of ASCII case (no trimming); Info otherwise, also when unset.
[[nodiscard]] Level level_from_debug_variable(std::optional<std::string_view> value) noexcept;

// The same, read from the process environment.
[[nodiscard]] Level level_from_environment() noexcept;

}  // namespace qh_log
