#include "log.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace qh_auth::detail {
namespace {

std::mutex g_sink_mutex;
LogSink g_sink;  // guarded by g_sink_mutex

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Error: return "ERROR";
  }
  return "INFO";
}

}  // namespace

void log(LogLevel level, std::string_view target, std::string_view message) {
  std::lock_guard lock(g_sink_mutex);
  if (g_sink) {
    g_sink(level, target, message);
    return;
  }
  fmt::print(stderr, "{} {}: {}\n", level_name(level), target, message);
}

void set_log_sink(LogSink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
}

}  // namespace qh_auth::detail
