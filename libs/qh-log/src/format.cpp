#include <qh_base/ascii.hpp>
#include <qh_base/hex.hpp>
#include <qh_log/format.hpp>

#include <algorithm>
#include <cstdlib>

#include "utc.hpp"

namespace qh_log {

namespace {

std::int64_t unix_ms(TimePoint time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}


// The line breaks of Unicode that some readers split lines at: U+0085, U+2028, U+2029.
std::size_t unicode_break_length(std::string_view message, std::size_t i) {
  if (message.substr(i, 2) == "\xC2\x85") return 2;
  if (message.substr(i, 3) == "\xE2\x80\xA8" || message.substr(i, 3) == "\xE2\x80\xA9") return 3;
  return 0;
}

bool needs_escaping(std::string_view message) {
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (qh_base::is_ascii_control(c) || ((c == 0xC2 || c == 0xE2) && unicode_break_length(message, i) != 0)) return true;
  }
  return false;
}

// The message with its control characters made visible, so that text from
// outside (URLs, names from manifests and archives) cannot forge or hide lines.
// A line feed stays a line break (reports and captured output span lines), and
// the line after it starts with the continuation mark; one before '[' is written
// "\n". The Unicode line breaks are written "\u0085", "\u2028", "\u2029".
void append_escaped(std::string& out, std::string_view message) {
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (const std::size_t length = (c == 0xC2 || c == 0xE2) ? unicode_break_length(message, i) : 0; length != 0) {
      out += length == 2 ? "\\u0085" : message[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += length - 1;
    } else if (!qh_base::is_ascii_control(c)) {
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += '\t';
    } else if (c == '\n' && (i + 1 == message.size() || message[i + 1] != '[')) {
      out += '\n';
      out += kContinuationMark;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += "\\x";
      qh_base::append_hex(out, c);
    }
  }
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
  if (!needs_escaping(message)) {
    out += message;
  } else {
    append_escaped(out, message);
  }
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
  return qh_base::iequals(*value, "true") ? Level::Debug : Level::Info;
}

Level level_from_environment() noexcept {
  const char* value = std::getenv("LAUNCHER_DEBUG");
  if (value == nullptr) return Level::Info;
  return level_from_debug_variable(std::string_view(value));
}

}  // namespace qh_log
