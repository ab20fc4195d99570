// UTF-8: one decoder of sequences, and what is built on it (validity, repair,
// stepping through code points, encoding one).
//
//   qh_base::utf8_lossy("a\xFF" "b")            -> "a\uFFFDb"
//   qh_base::is_valid_utf8("\xC3\xA9")          -> true
//   std::size_t at = 0;
//   qh_base::next_code_point("é!", at);          // U+00E9, at == 2
//   qh_base::append_utf8(out, U'ж');             // out += "\xD0\xB6"
//   qh_base::next_char("жа", 0);                 // 2, where "а" starts
//   qh_base::floor_char_boundary("жа", 1);       // 0, where "ж" starts
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qh_base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// What starts a text: a well-formed sequence (`valid`, `length` 1–4 bytes,
// `code_point`), or the maximal invalid subpart of one (`length` at least 1,
// the bytes that one U+FFFD replaces under the Unicode "substitution of maximal
// subparts", as WHATWG decoders and Rust's from_utf8_lossy do).
struct Utf8Sequence {
  bool valid = false;
  std::size_t length = 0;
  char32_t code_point = kReplacementCharacter;
};

// The sequence at the start of `text` (not empty).
[[nodiscard]] Utf8Sequence decode_utf8(std::string_view text) noexcept;

// True when the bytes are well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// Bytes decoded as UTF-8, each maximal invalid subpart replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// The code point starting at text[at]; at moves past it. A byte that starts no
// valid sequence is U+FFFD and one byte long.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& at) noexcept;

// Appends the UTF-8 form of a code point (one past U+10FFFF appends nothing).
void append_utf8(std::string& out, char32_t c);

// A byte that continues a sequence (10xxxxxx) rather than starting one.
[[nodiscard]] constexpr bool is_utf8_continuation(char byte) noexcept {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}
// The start of the code point before byte `i` (0 at the start), stepping over
// continuation bytes; `i` past the end counts as the end.
[[nodiscard]] std::size_t prev_char(std::string_view text, std::size_t i) noexcept;
// The start of the code point after the one at byte `i` (the end at most).
[[nodiscard]] std::size_t next_char(std::string_view text, std::size_t i) noexcept;
// Byte `i` moved back over continuation bytes to where its character starts, so
// that text.substr(0, result) cuts no character in half; the end of the text
// stays the end (`i` past it counts as the end).
[[nodiscard]] std::size_t floor_char_boundary(std::string_view text, std::size_t i) noexcept;
// Byte `i` moved forward over continuation bytes to where the next character
// starts, so that text.substr(result) begins with a whole one (the end at most).
[[nodiscard]] std::size_t ceil_char_boundary(std::string_view text, std::size_t i) noexcept;

}  // namespace qh_base
