/*
 * Checks the text and state shown while a game is being prepared and launched. The first tests pin
 * the helpers for numbers, digit prefixes and log timestamps. The later ones start from the record
 * of loading_status, pass it with a progress report to status_view, and compare both the rewritten
 * record and the returned flags. Because status_view updates an existing record, some expectations
 * depend on what the record held before the call.
 */
#include "qh_logic/launch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qh_logic::launch {
namespace QH_TEST_FILE {
namespace {

// Non-finite inputs for the number formatters and for the percent and remaining time of a report.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Halves go towards positive infinity, so 2.5 gives 3 while -0.5 gives 0, printed without a minus
// sign. The last row guards against computing floor(v + 0.5): 0.49999999999999994 + 0.5 rounds to
// 1.0 in double arithmetic and would print "1". Large values are written out in full digits, not
// with an exponent.
TEST(FormatWhole, RoundsHalfUp) {
  const struct {
    double v;
    const char* expected;
  } cases[] = {
      {0, "0"},         {-0.0, "0"},     {-0.5, "0"},       {-0.6, "-1"},         {0.49, "0"},
      {99.5, "100"},    {42.4, "42"},    {-3, "-3"},        {150, "150"},         {1e21, "1000000000000000000000"},
      {kNaN, "NaN"},    {kInf, "Infinity"}, {-kInf, "-Infinity"}, {2.5, "3"},   {0.49999999999999994, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(format_whole(c.v), c.expected);
  }
}

// Rounding looks at the stored binary value, not at the decimal literal. 0.125 is stored exactly,
// so it is a true tie and goes up to 0.13, where printf's usual ties-to-even would give 0.12. From
// 1e21 on the two decimals disappear, while 1e20 still has them. Infinity is spelled "inf" here
// but "Infinity" in format_whole.
TEST(FormatFixed2, HalfUpOnTheExactValue) {
  const struct {
    double v;
    const char* expected;
  } cases[] = {
      {0.125, "0.13"},
      {2.675, "2.67"},  // stored as 2.67499999...
      {12.5, "12.50"},
      {0.004, "0.00"},
      {0.005, "0.01"},  // stored as 0.005000000000000000104...
      {1.005, "1.00"},  // stored as 1.00499999...
      {0.995, "0.99"},  // stored as 0.99499999...
      {9.999, "10.00"},
      {123456789012345.67, "123456789012345.67"},
      {999999999999999999999.0, "1000000000000000000000"},  // rounds to 1e21 when stored
      {1e20, "100000000000000000000.00"},
      {1e21, "1000000000000000000000"},
      {1e22, "10000000000000000000000"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNaN, "NaN"},
      {-1.234, "-1.23"},
      {5e-324, "0.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(format_fixed2(c.v), c.expected);
  }
}

// Both helpers return the rest of the text after the prefix, or nullopt when the prefix does not
// match. An empty rest is therefore a success and must not be confused with nullopt.
TEST(TakeDigitsAndStripChar, Prefixes) {
  EXPECT_EQ(take_digits("12:30", 2), ":30");
  EXPECT_EQ(take_digits("12", 2), "");
  EXPECT_EQ(take_digits("1", 2), std::nullopt);
  EXPECT_EQ(take_digits("1a", 2), std::nullopt);
  // Arabic-Indic digits are refused: only ASCII digits count.
  EXPECT_EQ(take_digits("١٢", 2), std::nullopt);
  // Asking for zero digits succeeds and leaves the text whole.
  EXPECT_EQ(take_digits("abc", 0), "abc");
  EXPECT_EQ(strip_char("[x", '['), "x");
  EXPECT_EQ(strip_char("x", '['), std::nullopt);
  EXPECT_EQ(strip_char("", '['), std::nullopt);
}

// A leading [time] is removed first and then a [date time], together with the spaces that follow,
// including a no-break space. The order matters: when the long form comes first, the short one
// after it stays. Only the shape is checked, so [99:99:99] counts as a timestamp, while a missing
// bracket, a one-digit hour or a space before the bracket leaves the line untouched. Date and time
// need at least one space character between them; a "T" does not do.
TEST(StripLogTimestamp, BothForms) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"[12:30:45]   word", "word"},
      {"[12:30:45] [2024-01-02 12:30:45] word", "word"},
      {"[2024-01-02 12:30:45] [12:30:45] word", "[12:30:45] word"},
      {"[2024-01-02\t\t12:30:45]x", "x"},
      {"[2024-01-02T12:30:45] word", "[2024-01-02T12:30:45] word"},
      {"[2024-01-0212:30:45] word", "[2024-01-0212:30:45] word"},
      {"[12:30:45]", ""},
      {"[99:99:99] x", "x"},
      {" [12:30:45] x", " [12:30:45] x"},
      {"[12:30:45 x", "[12:30:45 x"},
      {"[12:30] x", "[12:30] x"},
      {"[1:30:45] x", "[1:30:45] x"},
      {"[12:30:45]\xC2\xA0x", "x"},
      {"plain line", "plain line"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(strip_log_timestamp(c.input), c.expected);
  }
}

// This record is the starting point of the StatusView tests below, so a change here can shift
// their results too.
TEST(LoadingStatus, InitialRecord) {
  const LaunchView v = loading_status();
  EXPECT_EQ(v.title, "Загрузка...");
  EXPECT_EQ(v.subtitle, "Пожалуйста, подождите");
  EXPECT_EQ(v.stage, "Загрузка...");
  EXPECT_EQ(v.percent_text, "0%");
  EXPECT_EQ(v.button_text, "Играть");
  EXPECT_TRUE(v.speed_text.empty() && v.eta_text.empty() && v.log_line.empty());
  EXPECT_EQ(v.progress, 0);
  // Passes only if all five flags are false; a failure does not tell which one was set.
  EXPECT_FALSE(v.show_progress || v.indeterminate || v.failed || v.busy || v.button_shows_stage);
}

// The fields of the record that status_view writes, written out for a table row.
struct Shown {
  const char* title;
  const char* subtitle;
  const char* stage;
  const char* percent_text;
  const char* speed_text;
  const char* eta_text;
  const char* button_text;
  // The two differ on failure: progress jumps to 100 while bar_progress keeps the reported
  // percent, such as 30.
  float progress;
  float bar_progress;
  bool indeterminate;
  bool failed;
  bool busy;
  bool button_shows_stage;
  // The value status_view returns, not a field of the record. In the rows below the first flag
  // follows the report's busy flag except when launching or cancelled, the second marks a
  // cancelled report and the third a launch.
  StatusFlags flags;
};

// Each row is one report and the complete result expected from it. A file check at 0 percent is
// indeterminate, shows no percent and leaves the bar alone; at 40 it shows normal progress. A
// launch is indeterminate too, but its bar still takes the percent. A failure clears busy and
// gives the button its "Играть" text back, whereas a cancelled report stays busy.
TEST(StatusView, Reports) {
  // Remaining time is rounded to whole seconds before it is split, so 59.5 becomes 60 and reads
  // 1:00, and 3725 reads 62:05. The huge value is held at the 64-bit maximum, 18446744073709551615
  // seconds, which is 307445734561825860 minutes and 15 seconds. The percent text is rounded but
  // not limited, while the bar is: 150 shows "150%" with the bar at 100.
  const struct {
    const char* name;
    ProgressReport report;
    Shown shown;
  } cases[] = {
      {"check at 0 keeps the bar",
       {.label = "Проверка файлов", .percent = 0, .busy = true},
       {"Проверка файлов", "Пожалуйста, подождите", "Проверка файлов...", "", "", "", "Проверка файлов...", 7, 7, true,
        false, true, true, {true, false, false}}},
      {"check at 40",
       {.label = "Проверка модов", .detail = "12 / 30", .percent = 40, .busy = true},
       {"Проверка файлов", "Пожалуйста, подождите", "12 / 30", "40%", "", "", "Проверка файлов...", 40, 40, false,
        false, true, true, {true, false, false}}},
      {"busy report with the word is no check",
       {.label = "Подготовка", .detail = "Проверка хешей", .percent = 0, .busy = true},
       {"Подготовка", "Пожалуйста, подождите", "Проверка хешей", "0%", "", "", "Загрузка...", 0, 0, false, false,
        true, true, {true, false, false}}},
      {"without the busy flag it is one",
       {.label = "Подготовка", .detail = "Проверка хешей", .percent = 0},
       {"Подготовка", "Пожалуйста, подождите", "Проверка хешей", "", "", "", "Загрузка...", 7, 7, true, false, true,
        true, {false, false, false}}},
      {"phase 5 with the word in the label titles as a check",
       {.label = "ПРОВЕРКА библиотек", .percent = 10, .checking_files = true},
       {"Проверка файлов", "Пожалуйста, подождите", "Проверка файлов...", "10%", "", "", "Загрузка...", 10, 10, false,
        false, true, true, {false, false, false}}},
      {"phase 5 with the word only in the detail keeps the label",
       {.label = "Библиотеки", .detail = "проверка", .percent = 10, .busy = true, .checking_files = true},
       {"Библиотеки", "Пожалуйста, подождите", "проверка", "10%", "", "", "Загрузка...", 10, 10, false, false, true,
        true, {true, false, false}}},
      {"99.5 shows 100",
       {.label = "Скачивание модов", .hint = "Моды", .percent = 99.5, .busy = true},
       {"Скачивание модов", "Моды", "Загрузка...", "100%", "", "", "Скачивание...", 99.5f, 99.5f, false, false, true,
        true, {true, false, false}}},
      {"150 shows 150 with the bar at 100",
       {.label = "Установка Fabric", .percent = 150, .busy = true},
       {"Установка Fabric", "Пожалуйста, подождите", "Загрузка...", "150%", "", "", "Установка Fabric...", 100, 100,
        false, false, true, true, {true, false, false}}},
      {"NaN leaves the bar",
       {.label = "Инициализация", .percent = kNaN, .busy = true},
       {"Инициализация", "Пожалуйста, подождите", "Загрузка...", "NaN%", "", "", "Инициализация...", 7, 7, false,
        false, true, true, {true, false, false}}},
      {"speed 0 hides the remaining time",
       {.label = "Скачивание модов", .percent = 5, .speed_mb_s = 0, .eta_seconds = 30, .busy = true},
       {"Скачивание модов", "Пожалуйста, подождите", "Загрузка...", "5%", "", "", "Скачивание...", 5, 5, false, false,
        true, true, {true, false, false}}},
      {"speed and a minute",
       {.label = "Скачивание модов", .percent = 5, .speed_mb_s = 12.5, .eta_seconds = 59.5, .busy = true},
       {"Скачивание модов", "Пожалуйста, подождите", "Загрузка...", "5%", "12.50 МБ/с", "осталось ~1:00",
        "Скачивание...", 5, 5, false, false, true, true, {true, false, false}}},
      {"seconds",
       {.label = "Скачивание модов", .percent = 5, .speed_mb_s = 0.125, .eta_seconds = 5, .busy = true},
       {"Скачивание модов", "Пожалуйста, подождите", "Загрузка...", "5%", "0.13 МБ/с", "осталось ~5 сек",
        "Скачивание...", 5, 5, false, false, true, true, {true, false, false}}},
      {"minutes are not split into hours",
       {.label = "x", .percent = 5, .speed_mb_s = 1, .eta_seconds = 3725, .busy = true},
       {"x", "Пожалуйста, подождите", "Загрузка...", "5%", "1.00 МБ/с", "осталось ~62:05", "Загрузка...", 5, 5, false,
        false, true, true, {true, false, false}}},
      {"an infinite remaining time is left out",
       {.label = "x", .percent = 5, .speed_mb_s = 1, .eta_seconds = kInf, .busy = true},
       {"x", "Пожалуйста, подождите", "Загрузка...", "5%", "1.00 МБ/с", "", "Загрузка...", 5, 5, false, false, true,
        true, {true, false, false}}},
      {"a huge remaining time saturates",
       {.label = "x", .percent = 5, .speed_mb_s = 1, .eta_seconds = 1e300, .busy = true},
       {"x", "Пожалуйста, подождите", "Загрузка...", "5%", "1.00 МБ/с", "осталось ~307445734561825860:15",
        "Загрузка...", 5, 5, false, false, true, true, {true, false, false}}},
      {"launching flag",
       {.label = "Скачивание модов", .detail = "d", .percent = 50, .speed_mb_s = 3, .eta_seconds = 9, .busy = true,
        .launching = true},
       {"Скачивание модов", "Пожалуйста, подождите", "Запуск игры...", "", "", "", "Запуск...", 50, 50, true, false,
        true, true, {false, false, true}}},
      {"launch label",
       {.label = "Запуск игры", .percent = 100, .busy = true},
       {"Запуск игры", "Пожалуйста, подождите", "Запуск игры...", "", "", "", "Запуск...", 100, 100, true, false, true,
        true, {false, false, true}}},
      {"download failure",
       {.label = "Ошибка загрузки", .detail = "Нет сети", .percent = 30, .busy = true},
       {"Ошибка загрузки", "Пожалуйста, подождите", "Нет сети", "30%", "", "", "Играть", 100, 30, false, true, false,
        false, {true, false, false}}},
      {"game failure",
       {.label = "Игра завершилась с ошибкой", .percent = 0},
       {"Игра завершилась с ошибкой", "Пожалуйста, подождите", "Загрузка...", "0%", "", "", "Играть", 100, 0, false,
        true, false, false, {false, false, false}}},
      {"cancelled",
       {.label = "Отменено", .percent = 20, .busy = true},
       {"Отменено", "Пожалуйста, подождите", "Загрузка...", "20%", "", "", "Отменено", 20, 20, false, false, true, true,
        {false, true, false}}},
      {"empty report",
       {},
       {"Загрузка...", "Пожалуйста, подождите", "Загрузка...", "0%", "", "", "Загрузка...", 0, 0, false, false, true,
        true, {false, false, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record for each row, so that nothing carries over from the row before.
    LaunchView view = loading_status();
    // 7 is a marker that no report in the table carries. Rows that expect 7 prove that the bar was
    // left alone, which the initial 0 could not tell apart from a reported 0 percent.
    view.progress = 7;
    view.bar_progress = 7;
    // Set beforehand so that rows expecting false prove that an earlier failure is cleared.
    view.failed = true;
    // Leftover text that must be gone after the call, as checked below.
    view.log_line = "old";
    const StatusFlags flags = status_view(view, c.report);
    const Shown& s = c.shown;
    EXPECT_EQ(view.title, s.title);
    EXPECT_EQ(view.subtitle, s.subtitle);
    EXPECT_EQ(view.stage, s.stage);
    EXPECT_EQ(view.percent_text, s.percent_text);
    EXPECT_EQ(view.speed_text, s.speed_text);
    EXPECT_EQ(view.eta_text, s.eta_text);
    EXPECT_EQ(view.button_text, s.button_text);
    // Exact comparison works because the expected values, 99.5 included, have exact float forms.
    EXPECT_EQ(view.progress, s.progress);
    EXPECT_EQ(view.bar_progress, s.bar_progress);
    EXPECT_EQ(view.indeterminate, s.indeterminate);
    EXPECT_EQ(view.failed, s.failed);
    EXPECT_EQ(view.busy, s.busy);
    EXPECT_EQ(view.button_shows_stage, s.button_shows_stage);
    // Kept out of the table because it holds for every row. The initial record has show_progress
    // false, so this proves that status_view turns it on.
    EXPECT_TRUE(view.show_progress);
    EXPECT_TRUE(view.log_line.empty());
    EXPECT_EQ(flags, s.flags);
  }
}

// Lower-casing may change the length of the text: "İ" takes two bytes in UTF-8, its lower-case
// pair three. The search for the word has to cope with that shift.
TEST(StatusView, FullLowerCasing) {
  // "İ" lower-cases to "i" and a combining dot, so "İПРОВЕРКА" still holds the word.
  LaunchView view = loading_status();
  // Percent 0 matters here, since a recognised check is indeterminate only without progress.
  status_view(view, {.label = "İПРОВЕРКА", .percent = 0});
  EXPECT_TRUE(view.indeterminate);
  // With no detail in the report, a recognised check supplies this stage text; other reports fall
  // back to "Загрузка...", so the value confirms the match a second time.
  EXPECT_EQ(view.stage, "Проверка файлов...");
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_logic::launch
