// UTF-8 helpers of the text rules: the character at a byte offset, line breaks and
// spaces. Input is made valid first with qh_base::utf8_lossy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qh_base/utf8.hpp"

namespace qh_logic::detail {

inline constexpr char32_t kReplacement = qh_base::kReplacementCharacter;

struct Decoded {
  char32_t c;
  std::size_t len;  // 1..4; an invalid byte decodes as U+FFFD of length 1
};

// The character at byte i (i < text.size()).
inline Decoded decode_at(std::string_view text, std::size_t i) {
  std::size_t at = i;
  const char32_t c = qh_base::next_code_point(text, at);
  return {c, at - i};
}

using qh_base::append_utf8;

// Length of the line-break character (LF, CR, U+2028, U+2029) at i, 0 when none.
inline std::size_t line_break_len(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == '\n' || b == '\r') return 1;
  if (b == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
    return 3;
  return 0;
}

// Length of the space character (is_text_space) at i, 0 when none.
std::size_t space_len(std::string_view s, std::size_t i);

// Length of the character at i (valid UTF-8 assumed, 1 for a stray byte).
inline std::size_t char_len(std::string_view s, std::size_t i) { return decode_at(s, i).len; }

}  // namespace qh_logic::detail
