/*
 * Measures the space character at a byte offset, decoding UTF-8 only when the byte is not ASCII.
 */
#include "utf8.hpp"

#include "qh_logic/markdown.hpp"

namespace qh_logic::detail {

// Requires i < s.size(), since s[i] is read unchecked.
std::size_t space_len(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return markdown::is_text_space(b) ? 1 : 0;
  const Decoded d = decode_at(s, i);
  return markdown::is_text_space(d.c) ? d.len : 0;
}

}  // namespace qh_logic::detail
