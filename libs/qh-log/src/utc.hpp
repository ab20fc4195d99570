// UTC calendar arithmetic without the C library, so that the signal-safe
// error line can use it as well as the formatter.
#pragma once

#include <cstdint>

namespace qh_log::detail {

struct UtcParts {
  std::int64_t year;
  unsigned month, day, hour, minute, second, millisecond;
};

// Milliseconds since 1970-01-01T00:00:00Z to calendar parts (proleptic Gregorian).
constexpr UtcParts utc_parts(std::int64_t unix_ms) noexcept {
  std::int64_t days = unix_ms / 86'400'000;
  std::int64_t ms_of_day = unix_ms % 86'400'000;
  if (ms_of_day < 0) {
    ms_of_day += 86'400'000;
    --days;
  }
  // Civil-from-days (H. Hinnant).
  const std::int64_t z = days + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  const auto msd = static_cast<unsigned>(ms_of_day);
  return UtcParts{y, m, d, msd / 3'600'000, msd / 60'000 % 60, msd / 1000 % 60, msd % 1000};
}

// Writes `value` as exactly `width` decimal digits (zero-padded, high digits cut).
inline char* put_digits(char* out, std::int64_t value, int width) noexcept {
  if (value < 0) value = 0;
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// "YYYY-MM-DD" (10 bytes, no terminator).
inline char* put_date(char* out, const UtcParts& p) noexcept {
  out = put_digits(out, p.year, 4);
  *out++ = '-';
  out = put_digits(out, p.month, 2);
  *out++ = '-';
  return put_digits(out, p.day, 2);
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ" (24 bytes, no terminator).
inline char* put_timestamp(char* out, const UtcParts& p) noexcept {
  out = put_date(out, p);
  *out++ = 'T';
  out = put_digits(out, p.hour, 2);
  *out++ = ':';
  out = put_digits(out, p.minute, 2);
  *out++ = ':';
  out = put_digits(out, p.second, 2);
  *out++ = '.';
  out = put_digits(out, p.millisecond, 3);
  *out++ = 'Z';
  return out;
}

inline constexpr int kTimestampLength = 24;
inline constexpr int kDateLength = 10;

}  // namespace qh_log::detail
