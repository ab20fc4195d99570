/*
 * Decodes, checks, repairs and steps through UTF-8. Validity, repair and next_code_point all rest
 * on decode_utf8, while the boundary functions look only at the continuation bits and do not
 * validate.
 */
#include "qh_base/utf8.hpp"

#include <algorithm>
#include <cstdint>

#include <utf8proc.h>

namespace qh_base {

Utf8Sequence decode_utf8(std::string_view text) noexcept {
  const auto b0 = static_cast<std::uint8_t>(text[0]);
  if (b0 < 0x80) return {true, 1, b0};
  std::size_t need = 0;
  // The allowed range of the next byte. Some first bytes narrow it for the second byte only, and
  // the loop widens it again after that.
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  char32_t c = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, c = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, c = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;  // overlong forms
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, c = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;  // overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms, and
    // 0xF5 upwards would pass U+10FFFF.
    return {false, 1, kReplacementCharacter};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= text.size()) return {false, i, kReplacementCharacter};
    const auto b = static_cast<std::uint8_t>(text[i]);
    // The offending byte is not counted, so it is decoded afresh: in E2 41 the length is 1 and the
    // "A" survives.
    if (b < lo || b > hi) return {false, i, kReplacementCharacter};
    // Six bits a byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3Fu);
    lo = 0x80;
    hi = 0xBF;
  }
  return {true, need + 1, c};
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const Utf8Sequence s = decode_utf8(bytes);
    if (!s.valid) return false;
    bytes.remove_prefix(s.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Sequence s = decode_utf8(bytes);
    if (s.valid) {
      out.append(bytes.substr(0, s.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    bytes.remove_prefix(s.length);
  }
  return out;
}

char32_t next_code_point(std::string_view text, std::size_t& at) noexcept {
  const Utf8Sequence s = decode_utf8(text.substr(at));
  // An invalid sequence advances one byte here, not s.length as in utf8_lossy: a cut-off E2 82
  // gives two U+FFFD here, but one there.
  at += s.valid ? s.length : 1;
  return s.code_point;
}

void append_utf8(std::string& out, char32_t c) {
  utf8proc_uint8_t buffer[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

std::size_t prev_char(std::string_view text, std::size_t i) noexcept {
  i = std::min(i, text.size());
  if (i == 0) return 0;
  // Stepping back first makes a position that is already a character start move to the one before
  // it.
  --i;
  while (i > 0 && is_utf8_continuation(text[i])) --i;
  return i;
}

std::size_t next_char(std::string_view text, std::size_t i) noexcept {
  if (i >= text.size()) return text.size();
  ++i;
  while (i < text.size() && is_utf8_continuation(text[i])) ++i;
  return i;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t i) noexcept {
  if (i >= text.size()) return text.size();
  while (i > 0 && is_utf8_continuation(text[i])) --i;
  return i;
}

std::size_t ceil_char_boundary(std::string_view text, std::size_t i) noexcept {
  while (i < text.size() && is_utf8_continuation(text[i])) ++i;
  // An `i` past the end skips the loop, so it is brought back to the end here.
  return std::min(i, text.size());
}

}  // namespace qh_base
