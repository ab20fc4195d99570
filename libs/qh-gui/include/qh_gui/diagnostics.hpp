// The framework's own messages (a picture that is not shown, a message box
// that failed, a fault that ends the program) go to one sink: standard error
// until the program names another, such as its log.
//
//   qh_gui::set_diagnostic_sink([](qh_gui::DiagnosticLevel level, std::string_view line) { log(level, line); });
//   qh_gui::report_diagnostic(qh_gui::DiagnosticLevel::Warning, "picture a.svg not shown: no such asset");
//   qh_gui::set_diagnostic_sink({});   // standard error again ("qh_gui: " before each line)
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace qh_gui {

enum class DiagnosticLevel : std::uint8_t { Warning, Error };

using DiagnosticSink = std::function<void(DiagnosticLevel level, std::string_view line)>;

// Replaces the sink; callable from any thread. An empty sink restores standard error.
void set_diagnostic_sink(DiagnosticSink sink);

// Hands one line to the sink, from any thread; the sink runs on the caller's.
void report_diagnostic(DiagnosticLevel level, std::string_view line);

}  // namespace qh_gui
