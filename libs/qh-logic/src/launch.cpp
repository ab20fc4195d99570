// Launch status texts: the record the play panel and progress dialog show.
#include "qh_logic/launch.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "qh_base/unicode.hpp"
#include "qh_logic/markdown.hpp"
#include "utf8.hpp"

namespace qh_logic::launch {

namespace {

// The integer part of a speed below 1e21 needs 70 bits.
__extension__ using Uint128 = unsigned __int128;

constexpr std::string_view kLoading = "Загрузка...";
constexpr std::string_view kChecking = "Проверка файлов...";
constexpr std::string_view kLaunching = "Запуск...";

bool contains_checking(std::string_view text) {
  return qh_base::unicode::to_lower_full(text).find("проверка") != std::string::npos;
}

// Labels are compared whole; an unknown or empty one gets the loading caption. The view points at
// a literal and stays valid.
std::string_view caption_for(std::string_view label) {
  if (label == "Запуск игры") return kLaunching;
  if (label == "Установка Fabric") return "Установка Fabric...";
  if (label == "Инициализация") return "Инициализация...";
  if (label == "Проверка модов" || label == "Проверка файлов") return kChecking;
  if (label == "Скачивание модов") return "Скачивание...";
  if (label == "Отменено") return "Отменено";
  return kLoading;
}

// Needs a finite, non-negative value, which status_view checks. 59.5 rounds to 60 and gives
// "1:00"; 125 gives "2:05"; an hour stays in minutes, "60:00".
std::string eta_text(double seconds) {
  // Half up, saturating at the largest 64-bit count.
  const double rounded = std::floor(seconds) + (seconds - std::floor(seconds) >= 0.5 ? 1.0 : 0.0);
  const std::uint64_t n = rounded >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                            : static_cast<std::uint64_t>(rounded);
  if (n < 60) return std::to_string(n) + " сек";
  const std::uint64_t rest = n % 60;
  std::string out = std::to_string(n / 60);
  out += ':';
  if (rest < 10) out += '0';
  out += std::to_string(rest);
  return out;
}

std::string u128_to_string(Uint128 v) {
  if (v == 0) return "0";
  std::string digits;
  while (v != 0) {
    digits += static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  return {digits.rbegin(), digits.rend()};
}

// v printed with all integer digits and no fraction (v is a whole number here).
std::string plain_integer(double v) {
  // The largest double has 309 integer digits, so the buffer holds it with a sign.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
  return std::string(buf, r.ptr);
}

}  // namespace

LaunchView loading_status() { return LaunchView{}; }

std::string format_whole(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  const double f = std::floor(v);
  // Half goes up, not away from zero: 2.5 gives 3, and -2.5 gives -3 + 1 = -2.
  const double r = f + (v - f >= 0.5 ? 1.0 : 0.0);
  if (r == 0) return "0";
  return plain_integer(r);
}

std::string format_fixed2(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The magnitude is rounded, so -0.125 gives "-0.13".
  if (v < 0) return std::string(1, '-').append(format_fixed2(-v));
  // Doubles this large have no fraction; below the limit, whole * 100 fits easily into 128 bits.
  if (v >= 1e21) return plain_integer(v);
  // The exact decimal expansion: a double has at most 1074 fraction digits, so this
  // precision never rounds.
  char buf[1200];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1074);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t dot = text.find('.');
  Uint128 whole = 0;
  for (std::size_t k = 0; k < dot; ++k) whole = whole * 10 + static_cast<unsigned>(text[k] - '0');
  const auto digit = [&](std::size_t k) { return static_cast<unsigned>(text[dot + k] - '0'); };
  // Counts in hundredths so that a carry reaches the integer part: 1.999 gives 199, then 200 and
  // "2.00". The third digit alone decides because the expansion is exact; 1.005 is stored slightly
  // below its written value and gives "1.00".
  Uint128 h = whole * 100 + digit(1) * 10 + digit(2);
  if (digit(3) >= 5) ++h;
  const auto cents = static_cast<unsigned>(h % 100);
  std::string out = u128_to_string(h / 100);
  out += '.';
  out += static_cast<char>('0' + cents / 10);
  out += static_cast<char>('0' + cents % 10);
  return out;
}

// Overwrites the view in layers: general texts first, then the launching state, then the failed or
// cancelled outcome, so the later blocks must stay last. Fields a report does not set keep their
// values from earlier reports.
StatusFlags status_view(LaunchView& view, const ProgressReport& report) {
  view.show_progress = true;
  view.busy = true;

  bool launching = report.launching;
  if (launching) {
    view.button_text = kLaunching;
  } else {
    view.button_text = caption_for(report.label);
    launching = report.label == "Запуск игры";
  }
  view.button_shows_stage = true;

  const bool check_label = report.label == "Проверка модов" || report.label == "Проверка файлов";
  // The word in a label or detail counts only while the report is not busy; the two exact labels
  // count in both cases.
  const bool checking =
      check_label || (!report.busy && (contains_checking(report.label) || contains_checking(report.detail)));

  if (check_label || (report.checking_files && contains_checking(report.label))) {
    view.title = "Проверка файлов";
  } else if (!report.label.empty()) {
    view.title = report.label;
  } else {
    view.title = kLoading;
  }
  view.subtitle = report.hint.empty() ? std::string("Пожалуйста, подождите") : report.hint;

  const double p = report.percent;
  // A check without a percentage shows no number, and progress keeps its last value. NaN fails
  // this test and goes to the other branch, where it also leaves progress alone.
  if (checking && p <= 0) {
    view.indeterminate = true;
    view.percent_text.clear();
  } else {
    view.indeterminate = false;
    if (!std::isnan(p)) {
      const auto clamped = static_cast<float>(std::clamp(p, 0.0, 100.0));
      view.progress = clamped;
      view.bar_progress = clamped;
    }
    // The text uses the unclamped value: 130 shows "130%" over a bar at 100.
    view.percent_text = format_whole(p) + "%";
  }

  if (!report.detail.empty()) {
    view.stage = report.detail;
  } else {
    view.stage = checking ? kChecking : kLoading;
  }
  view.log_line.clear();

  const double s = report.speed_mb_s;
  // NaN fails the comparison too and clears both texts; remaining time is shown only next to a
  // speed.
  if (s > 0) {
    view.speed_text = format_fixed2(s) + " МБ/с";
    const auto eta = report.eta_seconds;
    if (eta && std::isfinite(*eta) && *eta > 0) {
      view.eta_text = "осталось ~" + eta_text(*eta);
    } else {
      view.eta_text.clear();
    }
  } else {
    view.speed_text.clear();
    view.eta_text.clear();
  }

  // Overrides the stage, button and number texts set above; title, subtitle and the progress
  // numbers stay.
  if (launching) {
    view.button_text = kLaunching;
    view.indeterminate = true;
    view.stage = "Запуск игры...";
    view.log_line.clear();
    view.percent_text.clear();
    view.speed_text.clear();
    view.eta_text.clear();
  }

  StatusFlags flags{report.busy && !launching, false, launching};
  // Undoes the busy state set at the top of the method. bar_progress keeps what this report's
  // percent gave it, while progress jumps to 100.
  if (report.label == "Игра завершилась с ошибкой" || report.label == "Ошибка загрузки") {
    view.indeterminate = false;
    view.failed = true;
    view.progress = 100;
    view.busy = false;
    view.button_text = "Играть";
    view.button_shows_stage = false;
  } else if (report.label == "Отменено") {
    view.failed = false;
    flags.busy = false;
    flags.cancelled = true;
  } else {
    view.failed = false;
  }
  return flags;
}

std::optional<std::string_view> take_digits(std::string_view text, std::size_t n) {
  if (text.size() < n) return std::nullopt;
  for (std::size_t k = 0; k < n; ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  }
  return text.substr(n);
}

std::optional<std::string_view> strip_char(std::string_view text, char c) {
  if (text.empty() || text[0] != c) return std::nullopt;
  return text.substr(1);
}

namespace {

// "hh:mm:ss" followed by "]"; the rest after the "]".
std::optional<std::string_view> time_and_bracket(std::string_view t) {
  // Each step runs only if the one before matched, so the first mismatch carries through to the
  // result. Digits are not range-checked: "99:99:99]" passes.
  auto r = take_digits(t, 2);
  if (r) r = strip_char(*r, ':');
  if (r) r = take_digits(*r, 2);
  if (r) r = strip_char(*r, ':');
  if (r) r = take_digits(*r, 2);
  if (r) r = strip_char(*r, ']');
  return r;
}

std::optional<std::string_view> strip_form_a(std::string_view line) {
  auto r = strip_char(line, '[');
  if (r) r = time_and_bracket(*r);
  if (!r) return std::nullopt;
  return markdown::trim_text_start(*r);
}

std::optional<std::string_view> strip_form_b(std::string_view line) {
  auto r = strip_char(line, '[');
  if (r) r = take_digits(*r, 4);
  if (r) r = strip_char(*r, '-');
  if (r) r = take_digits(*r, 2);
  if (r) r = strip_char(*r, '-');
  if (r) r = take_digits(*r, 2);
  if (!r) return std::nullopt;
  const std::string_view spaced = markdown::trim_text_start(*r);
  // Equal sizes mean nothing was trimmed: at least one space must separate date and time.
  if (spaced.size() == r->size()) return std::nullopt;
  r = time_and_bracket(spaced);
  if (!r) return std::nullopt;
  return markdown::trim_text_start(*r);
}

}  // namespace

std::string_view strip_log_timestamp(std::string_view line) {
  // The time-only stamp is tried first, then the dated one on what is left, each once. "[12:00:00]
  // [2025-01-31 12:00:00] ready" gives "ready"; in the reverse order the time stamp stays. The
  // result points into the caller's text, which must outlive it.
  const std::string_view candidate = strip_form_a(line).value_or(line);
  return strip_form_b(candidate).value_or(candidate);
}

}  // namespace qh_logic::launch
