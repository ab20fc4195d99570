// ASCII character classes and case rules for protocol text (schemes, hosts,
// header names, file suffixes): only A–Z change case; every other byte, UTF-8
// included, stays as it is.
//
//   qh_base::ascii_lower("HTTPS://Host") == "https://host"
//   qh_base::iequals("Content-Type", "content-type")
//   qh_base::istarts_with("Java.exe", "java")
//   qh_base::is_ascii_hex_digit('f') && qh_base::hex_digit_value('f') == 15
//
// The classes take any character type: a char, an unsigned byte, an int from a
// parser or a code point. A byte of UTF-8 read as a negative char is never ASCII.
#pragma once

#include <string>
#include <string_view>

namespace qh_base {

[[nodiscard]] constexpr bool is_ascii_digit(char32_t c) noexcept { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool is_ascii_upper(char32_t c) noexcept { return c >= 'A' && c <= 'Z'; }
[[nodiscard]] constexpr bool is_ascii_lower(char32_t c) noexcept { return c >= 'a' && c <= 'z'; }
[[nodiscard]] constexpr bool is_ascii_alpha(char32_t c) noexcept { return is_ascii_upper(c) || is_ascii_lower(c); }
[[nodiscard]] constexpr bool is_ascii_alnum(char32_t c) noexcept { return is_ascii_alpha(c) || is_ascii_digit(c); }
[[nodiscard]] constexpr bool is_ascii_hex_digit(char32_t c) noexcept {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// 0–9 and a–f only, as lower-case hex is written.
[[nodiscard]] constexpr bool is_ascii_lower_hex_digit(char32_t c) noexcept {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f');
}
// The white space of C's isspace in the "C" locale: space, \t, \n, \v, \f, \r.
[[nodiscard]] constexpr bool is_ascii_space(char32_t c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
// C0 controls and DEL.
[[nodiscard]] constexpr bool is_ascii_control(char32_t c) noexcept { return c < 0x20 || c == 0x7F; }

// The value of a hex digit (is_ascii_hex_digit(c) holds): 0–15.
[[nodiscard]] constexpr int hex_digit_value(char32_t c) noexcept {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}

[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Equal but for the case of ASCII letters.
[[nodiscard]] constexpr bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

[[nodiscard]] constexpr bool istarts_with(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

[[nodiscard]] constexpr bool iends_with(std::string_view text, std::string_view suffix) noexcept {
  return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace qh_base
