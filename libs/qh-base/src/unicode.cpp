/*
 * Classifies, trims, lower-cases and cuts UTF-8 text by whole code points. The text functions walk
 * an offset with next_code_point, which moves at least one byte, so their loops end on invalid
 * input too. Lower-casing re-encodes what was decoded, so a bad byte comes out as U+FFFD, while
 * trimming and cutting keep the original bytes.
 */
#include "qh_base/unicode.hpp"

#include <utf8proc.h>

namespace qh_base::unicode {
namespace {

char32_t simple_lower(char32_t c) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

}  // namespace

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  // A forward pass finds the end, which moves up only after a character that is not white space:
  // for "a b\n" it goes to 1, then 3, and stays there. Text of white space alone leaves end equal
  // to begin, so the result is empty.
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    if (!is_white_space(next_code_point(text, at))) end = at;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) append_utf8(out, simple_lower(next_code_point(text, at)));
  return out;
}

std::string to_lower_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = next_code_point(text, at);
    if (c == 0x130) {
      out += 'i';
      append_utf8(out, 0x307);
      continue;
    }
    append_utf8(out, simple_lower(c));
  }
  return out;
}

std::string truncate_utf16(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = at;
    const char32_t c = next_code_point(text, next);
    const std::size_t width = c > 0xFFFF ? 2 : 1;
    if (units + width > limit) break;
    units += width;
    at = next;
  }
  return std::string(text.substr(0, at));
}

}  // namespace qh_base::unicode
