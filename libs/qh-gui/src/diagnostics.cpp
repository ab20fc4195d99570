/*
 * Sends diagnostic lines to one process-wide sink that can be replaced at run time, or to standard
 * error when none is set.
 */
#include "qh_gui/diagnostics.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

namespace qh_gui {
namespace {

struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<const DiagnosticSink> sink;  // guarded by mutex; null: standard error
};

SinkSlot& slot() {
  static SinkSlot s;
  return s;
}

}  // namespace

void set_diagnostic_sink(DiagnosticSink sink) {
  auto held = sink ? std::make_shared<const DiagnosticSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(slot().mutex);
  slot().sink = std::move(held);
}

void report_diagnostic(DiagnosticLevel level, std::string_view line) {
  // The copy keeps the sink alive if another thread replaces it, and lets it run unlocked, so it
  // may itself report or set a sink.
  std::shared_ptr<const DiagnosticSink> sink;
  {
    std::lock_guard lock(slot().mutex);
    sink = slot().sink;
  }
  if (sink) {
    (*sink)(level, line);
  } else {
    std::fprintf(stderr, "qh_gui: %.*s\n", static_cast<int>(line.size()), line.data());
  }
}

}  // namespace qh_gui
