// Bytes written as hex digits, two a byte.
//
//   qh_base::to_hex(digest)                               // "9f86d0…"
//   qh_base::append_hex(out, 0x1F, qh_base::HexCase::Upper);  // out += "1F"
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qh_base {

// The choice affects only the digits above 9, so 0x1F is "1f" with Lower and "1F" with Upper.
enum class HexCase { Lower, Upper };

inline void append_hex(std::string& out, unsigned char byte, HexCase letters = HexCase::Lower) {
  const char* digits = letters == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
  // The high half goes first: 0xA5 gives index 10, then 5, so "a5". As the byte is unsigned, both
  // indexes stay within 0 to 15.
  out += digits[byte >> 4];
  out += digits[byte & 0x0F];
}

[[nodiscard]] inline std::string to_hex(std::span<const unsigned char> bytes, HexCase letters = HexCase::Lower) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (const unsigned char byte : bytes) append_hex(out, byte, letters);
  return out;
}

[[nodiscard]] inline std::string to_hex(std::string_view bytes, HexCase letters = HexCase::Lower) {
  // The cast only changes how the bytes are viewed; nothing is copied before the span form runs.
  return to_hex(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), letters);
}

}  // namespace qh_base
