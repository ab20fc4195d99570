#include <qh_log/format.hpp>

#include <cstdlib>

#include "utc.hpp"

namespace qh_log {

namespace {

std::int64_t unix_ms(TimePoint time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

void append_line(std::string& out, TimePoint time, Level level, std::string_view message) {
  char stamp[detail::kTimestampLength];
  detail::put_timestamp(stamp, detail::utc_parts(unix_ms(time)));
  const std::string_view name = level_name(level);
  out.reserve(out.size() + detail::kTimestampLength + name.size() + message.size() + 8);
  out += '[';
  out.append(stamp, sizeof stamp);
  out += "] [";
  out += name;
  out += "] ";
  out += message;
  out += '\n';
}

std::string format_line(TimePoint time, Level level, std::string_view message) {
  std::string line;
  append_line(line, time, level, message);
  return line;
}

std::string daily_file_name(TimePoint time) {
  char date[detail::kDateLength];
  detail::put_date(date, detail::utc_parts(unix_ms(time)));
  std::string name(date, sizeof date);
  name += ".log";
  return name;
}

Level level_from_debug_variable(std::optional<std::string_view> value) noexcept {
  if (!value) return Level::Info;
  if (*value == "1") return Level::Debug;
  constexpr std::string_view kTrue = "true";
  if (value->size() != kTrue.size()) return Level::Info;
  for (std::size_t i = 0; i < kTrue.size(); ++i) {
    char c = (*value)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return Level::Info;
  }
  return Level::Debug;
}

Level level_from_environment() noexcept {
  const char* value = std::getenv("LAUNCHER_DEBUG");
  if (value == nullptr) return Level::Info;
  return level_from_debug_variable(std::string_view(value));
}

}  // namespace qh_log
