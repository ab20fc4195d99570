/*
 * Checks that format_date_ru turns a YYYY-MM-DD date into a Russian reading form and hands back
 * any other text as it came. One table covers accepted and refused shapes, and a loop covers the
 * twelve month names.
 */
#include "qh_logic/dates.hpp"

#include <gtest/gtest.h>

namespace qh_logic::dates {
namespace QH_TEST_FILE {
namespace {

// Surrounding spaces are dropped only when the date is accepted; a refused " 2024-13-01 " keeps
// them. The month must be 01 to 12, but the day is not checked against the calendar, so February
// 31 passes. The day loses its leading zero while the year 0999 keeps it.
TEST(FormatDateRu, ReadingForm) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"2024-03-05", "5 марта 2024"},
      {"2024-12-31", "31 декабря 2024"},
      {" 2024-01-09 ", "9 января 2024"},
      {"\xC2\xA0" "2024-01-09\n", "9 января 2024"},
      {"2024-02-31", "31 февраля 2024"},
      {"2024-01-00", "0 января 2024"},
      {"0999-05-01", "1 мая 0999"},
      {"2024-06-15", "15 июня 2024"},
      {"2024-13-01", "2024-13-01"},
      {"2024-00-10", "2024-00-10"},
      {"2024-1-05", "2024-1-05"},
      {"2024/01/05", "2024/01/05"},
      {"05.01.2024", "05.01.2024"},
      {"2024-01-05T10:00", "2024-01-05T10:00"},
      {" 2024-13-01 ", " 2024-13-01 "},
      {" 2024-01-0x ", " 2024-01-0x "},
      {"２０２４-01-05", "２０２４-01-05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(format_date_ru(c.input), c.expected);
  }
}

TEST(FormatDateRu, EveryMonthName) {
  const char* const names[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                               "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  for (int m = 1; m <= 12; ++m) {
    // Pads the month to two digits, because a one-digit month is refused.
    const std::string date = "2025-" + std::string(m < 10 ? "0" : "") + std::to_string(m) + "-07";
    EXPECT_EQ(format_date_ru(date), "7 " + std::string(names[m - 1]) + " 2025");
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_logic::dates
