// Launch status texts: what the play panel and the progress dialog show for each
// progress report of a launch.
//
//   LaunchView view = loading_status();
//   ProgressReport report{.label = "Скачивание модов", .percent = 40, .speed_mb_s = 12.5};
//   StatusFlags flags = status_view(view, report);
//   // view.percent_text == "40%", view.speed_text == "12.50 МБ/с",
//   // view.button_text == "Скачивание..."
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qh_logic::launch {

struct LaunchView {
  std::string title = "Загрузка...";
  std::string subtitle = "Пожалуйста, подождите";
  std::string stage = "Загрузка...";
  std::string percent_text = "0%";
  std::string speed_text;
  std::string eta_text;
  std::string log_line;
  std::string button_text = "Играть";
  float progress = 0;      // percent 0..100; 100 after a failure
  float bar_progress = 0;  // the same, left unchanged by a failure
  bool show_progress = false;
  bool indeterminate = false;
  bool failed = false;
  std::uint8_t log_stream = 0;
  bool busy = false;
  bool button_shows_stage = false;
  friend bool operator==(const LaunchView&, const LaunchView&) = default;
};

// What the status texts read of a progress event; the interface fills it from the
// core's progress event.
struct ProgressReport {
  std::string label{};
  std::string hint{};
  std::string detail{};
  double percent = 0;
  double speed_mb_s = 0;  // 0 when the report has no speed
  std::optional<double> eta_seconds{};
  bool busy = false;
  bool launching = false;
  bool checking_files = false;  // the launch is at its file check
};

struct StatusFlags {
  bool busy = false;
  bool cancelled = false;
  bool launching = false;
  friend bool operator==(const StatusFlags&, const StatusFlags&) = default;
};

// The record before any launch.
[[nodiscard]] LaunchView loading_status();
// Applies one progress report to the record.
StatusFlags status_view(LaunchView& view, const ProgressReport& report);
// The line without a leading "[hh:mm:ss]" and/or "[yyyy-mm-dd hh:mm:ss]" stamp.
[[nodiscard]] std::string_view strip_log_timestamp(std::string_view line);
// The rest after n leading ASCII digits, or nothing.
[[nodiscard]] std::optional<std::string_view> take_digits(std::string_view text, std::size_t n);
// The rest after a leading `c`, or nothing.
[[nodiscard]] std::optional<std::string_view> strip_char(std::string_view text, char c);
// Percent text: rounded half up to a whole number; "NaN", "Infinity", "-Infinity".
[[nodiscard]] std::string format_whole(double v);
// Speed text: two decimals, rounded half up on the exact value ("0.13" for 0.125).
[[nodiscard]] std::string format_fixed2(double v);

}  // namespace qh_logic::launch
