// Panic reporting. C++ has no panics: an exception that escapes a thread or
// task entry, or std::terminate, is the launcher's panic. Thread and task
// entries run their body through run_guarded, so that an escaping exception is
// reported and ends only that thread:
//
//   std::thread t([] { qh_log::run_guarded([] { serve(); }); });
//
// The report ("[App] Panic: panicked at file:line:col:\n<message>") goes to
// the queue at ERROR and, directly, to today's file.
#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace qh_log {

// "panicked at " + file:line:column + ":\n" + message.
[[nodiscard]] std::string panic_report(std::string_view message, const std::source_location& where);
// The same with a location given as text ("<unknown location>" when the
// panic has none, as for std::terminate).
[[nodiscard]] std::string panic_report(std::string_view message, std::string_view where);

// The message of an exception: what() of a std::exception, else a fixed text.
[[nodiscard]] std::string exception_message(const std::exception_ptr& error);

// Logs "[App] Panic: " + report at ERROR through the queue (when enabled) and
// appends it with write_error_line. Never throws.
void report_panic(std::string_view report) noexcept;

// Runs `body`; an exception escaping it is reported as a panic at `where`.
// Returns false when the body panicked.
template <typename F>
bool run_guarded(F&& body, const std::source_location& where = std::source_location::current()) noexcept {
  try {
    std::forward<F>(body)();
    return true;
  } catch (...) {
    try {
      report_panic(panic_report(exception_message(std::current_exception()), where));
    } catch (...) {
    }
    return false;
  }
}

}  // namespace qh_log
