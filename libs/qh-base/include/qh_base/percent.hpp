// Percent-encoding with a set of kept bytes: every other byte becomes "%XX"
// (upper-case hex). The kept set is a predicate over a byte.
//
//   qh_base::percent_encode("a b/é", qh_base::is_ascii_alnum_byte)       // "a%20b%2F%C3%A9"
//   qh_base::percent_encode("a b", kept, qh_base::SpaceAs::Plus)         // "a+b" (forms)
//   qh_base::percent_encode("a/b", [](unsigned char c) { return c == '/'; })
#pragma once

#include <string>
#include <string_view>

#include "qh_base/ascii.hpp"
#include "qh_base/hex.hpp"

namespace qh_base {

// What a space becomes when it is not kept: "%20", or "+" as HTML forms write it.
enum class SpaceAs { Percent, Plus };

// Appends "%XX", the escape of one byte.
inline void append_percent_escape(std::string& out, unsigned char byte) {
  out += '%';
  append_hex(out, byte, HexCase::Upper);
}

[[nodiscard]] constexpr bool is_ascii_alnum_byte(unsigned char c) noexcept { return is_ascii_alnum(c); }

template <class Kept>
[[nodiscard]] std::string percent_encode(std::string_view text, Kept&& kept, SpaceAs space = SpaceAs::Percent) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (kept(byte)) {
      out += c;
    } else if (byte == ' ' && space == SpaceAs::Plus) {
      out += '+';
    } else {
      append_percent_escape(out, byte);
    }
  }
  return out;
}

}  // namespace qh_base
