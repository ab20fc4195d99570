/*
 * Turns a failure into report text and logs it at ERROR, both through the normal path and as a
 * direct error line.
 */
#include <qh_log/panic.hpp>

#include <qh_log/error_line.hpp>
#include <qh_log/log.hpp>

namespace qh_log {

std::string panic_report(std::string_view message, std::string_view where) {
  std::string report = "panicked at ";
  report += where;
  report += ":\n";
  report += message;
  return report;
}

std::string panic_report(std::string_view message, const std::source_location& where) {
  const std::string location =
      std::string(where.file_name()) + ':' + std::to_string(where.line()) + ':' + std::to_string(where.column());
  return panic_report(message, location);
}

std::string exception_message(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined, so it is answered before the try block.
  if (!error) return "terminate called without an active exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "non-standard exception";
  }
}

void report_panic(std::string_view report) noexcept {
  try {
    std::string message = "[App] Panic: ";
    message += report;
    // A line still in the queue is lost if the process ends at once, so the same message is also
    // written directly below.
    if (enabled(Level::Error)) log(Level::Error, message);
    write_error_line(message);
  } catch (...) {
  }
}

}  // namespace qh_log
