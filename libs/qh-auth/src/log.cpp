/*
 * Sends log lines either to a sink set by tests or, without one, to the launcher's log. Both the
 * choice of the sink and the call to it happen under one mutex, so a sink must not log or replace
 * itself from within.
 */
#include "log.hpp"

#include <mutex>
#include <utility>

#include <qh_log/log.hpp>

namespace qh_auth::detail {
namespace {

std::mutex g_sink_mutex;
LogSink g_sink;  // guarded by g_sink_mutex

qh_log::Level to_log_level(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return qh_log::Level::Debug;
    case LogLevel::Info: return qh_log::Level::Info;
    case LogLevel::Warn: return qh_log::Level::Warn;
    case LogLevel::Error: return qh_log::Level::Error;
  }
  return qh_log::Level::Info;
}

}  // namespace

std::string printable(std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Made unsigned first: a negative char would pass the control check and give a negative table
    // index.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      // The high half comes first: 0x1B gives '1' and then 'b'.
      out += k_hex[b >> 4];
      out += k_hex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

void log(LogLevel level, std::string_view target, std::string_view message) {
  {
    std::lock_guard lock(g_sink_mutex);
    if (g_sink) {
      g_sink(level, target, message);
      return;
    }
  }
  // The launcher's log has no targets; the "[MicrosoftAuth]" tag names the component.
  const qh_log::Level log_level = to_log_level(level);
  if (qh_log::enabled(log_level)) qh_log::log(log_level, message);
}

void set_log_sink(LogSink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
}

}  // namespace qh_auth::detail
