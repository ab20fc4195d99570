/*
 * Rewrites a date by fixed character positions and returns the text as given, spaces included,
 * when a check fails.
 */
#include "qh_logic/dates.hpp"

#include "qh_base/ascii.hpp"
#include "qh_logic/markdown.hpp"

namespace qh_logic::dates {

namespace {
}  // namespace

std::string format_date_ru(std::string_view text) {
  if (text.empty()) return {};
  const std::string_view t = markdown::trim_text(text);
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::string(text);
  for (const std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!qh_base::is_ascii_digit(t[k])) return std::string(text);
  }
  const int month = (t[5] - '0') * 10 + (t[6] - '0');
  if (month < 1 || month > 12) return std::string(text);
  // Going through int drops a leading zero: "05" prints as 5. Only the month has a range check;
  // the day is taken as written.
  const int day = (t[8] - '0') * 10 + (t[9] - '0');
  std::string out = std::to_string(day);
  out += ' ';
  out.append(MONTHS_GENITIVE[static_cast<std::size_t>(month - 1)]);
  out += ' ';
  out.append(t.substr(0, 4));
  return out;
}

}  // namespace qh_logic::dates
