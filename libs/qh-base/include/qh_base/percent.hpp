// Percent-encoding with a set of kept bytes: every other byte becomes "%XX"
// (upper-case hex). The kept set is a predicate over a byte.
//
//   qh_base::percent_encode("a b/é", qh_base::is_ascii_alnum_byte)       // "a%20b%2F%C3%A9"
//   qh_base::percent_encode("a b", kept, qh_base::SpaceAs::Plus)         // "a+b" (forms)
//   qh_base::percent_encode("a/b", [](unsigned char c) { return c == '/'; })
//   qh_base::encode_uri_component("My Mod+1.jar")                        // "My%20Mod%2B1.jar"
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

// The bytes a URI component keeps as they are (JavaScript's encodeURIComponent):
// ASCII letters, digits and -_.!~*'().
[[nodiscard]] constexpr bool is_uri_component_byte(unsigned char c) noexcept {
  return is_ascii_alnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
}

// A text as one URI component (a path segment, a query value): every byte
// outside is_uri_component_byte becomes %XX.
[[nodiscard]] inline std::string encode_uri_component(std::string_view text) {
  return percent_encode(text, is_uri_component_byte);
}

}  // namespace qh_base
