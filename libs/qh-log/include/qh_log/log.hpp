// The launcher's process-wide log: one call per line, from any thread.
//
//   qh_log::info("[App] App ready, starting initialization...");
//   qh_log::warn("[Download] attempt {} of {} failed: {}", n, limit, err);  // fmt syntax
//   qh_log::error("[HashCache] Failed to save cache: {}", err.to_string());
//   if (qh_log::enabled(qh_log::Level::Debug)) { /* build an expensive message */ }
//
// The one way to write a message: plain text as a plain string; a message
// with arguments in the fmt form above (never built with `+` or
// fmt::format first), so it is formatted only when its level is on. In the
// fmt form, braces of the text are written `{{` and `}}`; a plain string is
// written as it is.
//
// Every message starts with the bracketed tag of its component ("[App]",
// "[Logger]", "[HashCache]", ...). A call formats the line on the calling
// thread and hands it to the writer thread's queue; it never touches the disk.
// When the queue (128000 lines) is full the call waits for room: no line is
// ever dropped. Written line:
//
//   [2025-01-31T09:05:07.042Z] [INFO] [App] Exited
//
// Nothing is logged before qh_log::init (qh_log/init.hpp) nor after its guard
// is released; such calls return at once. DEBUG lines appear only when the
// environment variable LAUNCHER_DEBUG is "1" or "true" (any case).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace qh_log {

enum class Level : std::uint8_t { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// "DEBUG", "INFO", "WARN", "ERROR".
[[nodiscard]] std::string_view level_name(Level level) noexcept;

namespace detail {
// The lowest level that is written; 4 while logging is off.
inline std::atomic<std::uint8_t> g_threshold{4};
}  // namespace detail

// True when a line of this level would be written now.
[[nodiscard]] inline bool enabled(Level level) noexcept {
  return static_cast<std::uint8_t>(level) >= detail::g_threshold.load(std::memory_order_relaxed);
}

// Formats and queues one line (waits while the queue is full). The message is
// written unchanged.
void log(Level level, std::string_view message);

inline void debug(std::string_view message) {
  if (enabled(Level::Debug)) log(Level::Debug, message);
}
inline void info(std::string_view message) {
  if (enabled(Level::Info)) log(Level::Info, message);
}
inline void warn(std::string_view message) {
  if (enabled(Level::Warn)) log(Level::Warn, message);
}
inline void error(std::string_view message) {
  if (enabled(Level::Error)) log(Level::Error, message);
}

// fmt-style forms; the arguments are formatted only when the level is enabled.
template <typename A, typename... Args>
void debug(fmt::format_string<A, Args...> format, A&& a, Args&&... args) {
  if (enabled(Level::Debug))
    log(Level::Debug, fmt::format(format, std::forward<A>(a), std::forward<Args>(args)...));
}
template <typename A, typename... Args>
void info(fmt::format_string<A, Args...> format, A&& a, Args&&... args) {
  if (enabled(Level::Info))
    log(Level::Info, fmt::format(format, std::forward<A>(a), std::forward<Args>(args)...));
}
template <typename A, typename... Args>
void warn(fmt::format_string<A, Args...> format, A&& a, Args&&... args) {
  if (enabled(Level::Warn))
    log(Level::Warn, fmt::format(format, std::forward<A>(a), std::forward<Args>(args)...));
}
template <typename A, typename... Args>
void error(fmt::format_string<A, Args...> format, A&& a, Args&&... args) {
  if (enabled(Level::Error))
    log(Level::Error, fmt::format(format, std::forward<A>(a), std::forward<Args>(args)...));
}

}  // namespace qh_log
