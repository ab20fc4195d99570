/*
 * Pins down the text of a log line, the name of the daily file and the level chosen by
 * LAUNCHER_DEBUG. Most cases are tables that pair an input with the exact expected text, and a
 * trace names the row that fails. Times are built from UTC calendar parts, so the results must not
 * depend on the zone of the machine.
 */
#include <qh_log/format.hpp>

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono;
using qh_log::Level;

// Builds the time point straight from UTC parts, without the C library's local time functions.
qh_log::TimePoint at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

// The rows cover zero padding (9:05:07 and 42 ms give 09:05:07.042), the epoch, a leap day with an
// empty message, and a message of two lines. An empty message still leaves the blank after the
// level.
TEST(FormatLine, UtcTimeLevelAndMessage) {
  struct Case {
    qh_log::TimePoint time;
    Level level;
    std::string_view message;
    std::string_view expected;
  } cases[] = {
      {at(2025, 1, 31, 9, 5, 7, 42), Level::Info, "[App] Exited",
       "[2025-01-31T09:05:07.042Z] [INFO] [App] Exited\n"},
      {at(1970, 1, 1, 0, 0, 0, 0), Level::Debug, "[Perf] x", "[1970-01-01T00:00:00.000Z] [DEBUG] [Perf] x\n"},
      {at(2024, 2, 29, 23, 59, 59, 999), Level::Warn, "", "[2024-02-29T23:59:59.999Z] [WARN] \n"},
      {at(2000, 12, 31, 12, 0, 0, 5), Level::Error, "[App] Panic: a\nb {}",
       "[2000-12-31T12:00:00.005Z] [ERROR] [App] Panic: a\n| b {}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(qh_log::format_line(c.time, c.level, c.message), c.expected);
  }
}

// A line feed normally stays a real break and the next line gets the mark "| ". When a stamp in
// brackets follows it directly, the line feed is written as the two characters \n instead, so the
// text stays on one line. With a blank before the stamp the mark is enough. The row with NUL
// passes its length, 9, because a plain literal would end at the NUL.
TEST(FormatLine, OutsideTextCannotForgeOrHideLines) {
  const auto t = at(2025, 1, 31, 9, 5, 7, 42);
  struct Case {
    const char* name;
    std::string_view message;
    std::string_view expected;
  } cases[] = {
      {"a forged entry after a line feed", "[Client] Downloading https://h/a\n[2025-01-31T09:05:08.000Z] [ERROR] fake",
       "[2025-01-31T09:05:07.042Z] [INFO] [Client] Downloading https://h/a\\n[2025-01-31T09:05:08.000Z] [ERROR] fake\n"},
      {"a carriage return that would overwrite the line", "name.jar\r[INFO] ok",
       "[2025-01-31T09:05:07.042Z] [INFO] name.jar\\r[INFO] ok\n"},
      {"terminal escapes, NUL and DEL", std::string_view("a\x1b[2Jb\0c\x7f", 9),
       "[2025-01-31T09:05:07.042Z] [INFO] a\\x1b[2Jb\\x00c\\x7f\n"},
      {"a report's own line break and a tab stay", "panicked at x.cpp:1:2:\n\tboom",
       "[2025-01-31T09:05:07.042Z] [INFO] panicked at x.cpp:1:2:\n| \tboom\n"},
      {"a line feed at the end", "tail\n", "[2025-01-31T09:05:07.042Z] [INFO] tail\n| \n"},
      {"a blank and a stamp after a line feed", "a\n [2025-01-31T09:05:08.000Z] [ERROR] fake",
       "[2025-01-31T09:05:07.042Z] [INFO] a\n|  [2025-01-31T09:05:08.000Z] [ERROR] fake\n"},
      {"Unicode line breaks", "a\u2028b\u2029c\u0085d", "[2025-01-31T09:05:07.042Z] [INFO] a\\u2028b\\u2029c\\u0085d\n"},
      {"other characters of those first bytes pass", "\u2014\u00a9", "[2025-01-31T09:05:07.042Z] [INFO] \u2014\u00a9\n"},
      {"UTF-8 passes unchanged", "Ошибка загрузки", "[2025-01-31T09:05:07.042Z] [INFO] Ошибка загрузки\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = qh_log::format_line(t, Level::Info, c.message);
    EXPECT_EQ(line, c.expected);
    // Every physical line after the first is marked as a continuation.
    for (std::size_t at = line.find('\n'); at + 1 < line.size(); at = line.find('\n', at + 1)) {
      // The loop stops at the line feed that ends the entry, since no text follows it.
      EXPECT_EQ(line.substr(at + 1, qh_log::kContinuationMark.size()), qh_log::kContinuationMark);
    }
  }
}

TEST(FormatLine, MillisecondsAreTruncatedNotRounded) {
  // 1999 microseconds are 1.999 ms: truncated they give .001, rounded they would give .002.
  const auto t = at(2025, 6, 1, 10, 0, 0, 0) + microseconds{1999};
  EXPECT_EQ(qh_log::format_line(t, Level::Info, "m"), "[2025-06-01T10:00:00.001Z] [INFO] m\n");
}

TEST(FormatLine, IgnoresTheLocalTimeZone) {
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  EXPECT_EQ(qh_log::format_line(at(2025, 1, 31, 20, 0, 0, 0), Level::Info, "x"),
            "[2025-01-31T20:00:00.000Z] [INFO] x\n");
  // 20:00 UTC is already 05:00 on 1 February in Tokyo, so a name made from local time would be
  // 2025-02-01.log.
  EXPECT_EQ(qh_log::daily_file_name(at(2025, 1, 31, 20, 0, 0, 0)), "2025-01-31.log");
  ::unsetenv("TZ");
  ::tzset();
}

// The first two rows are one millisecond apart and fall on different days. 2024 has a 29 February,
// while 2100, divisible by 100 but not by 400, has none.
TEST(DailyFileName, FollowsTheUtcDate) {
  struct Case {
    qh_log::TimePoint time;
    std::string_view expected;
  } cases[] = {
      {at(2025, 1, 31, 23, 59, 59, 999), "2025-01-31.log"},
      {at(2025, 2, 1, 0, 0, 0, 0), "2025-02-01.log"},
      {at(2024, 2, 29, 12, 0, 0, 0), "2024-02-29.log"},
      {at(1999, 12, 31, 23, 0, 0, 0), "1999-12-31.log"},
      {at(2100, 3, 1, 0, 0, 0, 0), "2100-03-01.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(qh_log::daily_file_name(c.time), c.expected);
  }
}

// The whole value must match: blanks are not trimmed, "01" is not read as a number, and "truth"
// shows that a common beginning is not enough. Unset and empty both give INFO.
TEST(LauncherDebug, OnlyOneAndTrueInAnyCaseGiveDebug) {
  struct Case {
    std::optional<std::string_view> value;
    Level expected;
  } cases[] = {
      {"1", Level::Debug},     {"true", Level::Debug}, {"TRUE", Level::Debug}, {"tRuE", Level::Debug},
      {std::nullopt, Level::Info}, {"", Level::Info},  {"0", Level::Info},     {"yes", Level::Info},
      {" 1", Level::Info},     {"1 ", Level::Info},    {"true ", Level::Info}, {"truth", Level::Info},
      {"01", Level::Info},     {"false", Level::Info},
  };
  for (const auto& c : cases) {
    // An absent value is shown as <unset>, which keeps it apart from the empty string in a failure
    // message.
    SCOPED_TRACE(c.value ? std::string(*c.value) : "<unset>");
    EXPECT_EQ(qh_log::level_from_debug_variable(c.value), c.expected);
  }
}

TEST(LauncherDebug, ReadFromTheEnvironment) {
  ::setenv("LAUNCHER_DEBUG", "True", 1);
  EXPECT_EQ(qh_log::level_from_environment(), Level::Debug);
  ::setenv("LAUNCHER_DEBUG", "yes", 1);
  EXPECT_EQ(qh_log::level_from_environment(), Level::Info);
  ::unsetenv("LAUNCHER_DEBUG");
  // The variable is removed again by now, so later cases in this process start without it.
  EXPECT_EQ(qh_log::level_from_environment(), Level::Info);
}

}  // namespace

}  // namespace QH_TEST_FILE
