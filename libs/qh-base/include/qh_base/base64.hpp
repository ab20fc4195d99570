// Base64 (RFC 4648): the standard writer, and the pieces every reader shares —
// one table of letter values and the sextets-to-bytes step. Each reader keeps
// its own rule for what else a text may hold (padding, white space, damage).
//
//   qh_base::encode_base64("hi")                                  // "aGk="
//   qh_base::base64_value('/')                                    // 63
//   qh_base::base64_value('_', qh_base::Base64Letters::AlsoUrlSafe)  // 63
//   qh_base::Base64Bits bits;  std::string out;
//   for (char c : "aGk") bits.push(qh_base::base64_value(c), out);  // out == "hi"
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qh_base {

enum class Base64Letters {
  Standard,     // A–Z a–z 0–9 + /
  AlsoUrlSafe,  // and "-" and "_" read as "+" and "/"
};

namespace detail {
inline constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr std::array<std::int8_t, 256> kBase64Values = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i)
    values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}();
}  // namespace detail

// The six bits a letter stands for, or -1 for any other character ("=" included).
[[nodiscard]] constexpr int base64_value(char c, Base64Letters letters = Base64Letters::Standard) noexcept {
  if (letters == Base64Letters::AlsoUrlSafe) {
    if (c == '-') return 62;
    if (c == '_') return 63;
  }
  return detail::kBase64Values[static_cast<unsigned char>(c)];
}

// Letter values in, whole bytes out (pushed onto a string or a byte vector);
// `leftover` bits (at most 6) stay once the letters end.
struct Base64Bits {
  std::uint32_t acc = 0;
  int leftover = 0;

  template <class Bytes>
  void push(int sextet, Bytes& out) {
    acc = (acc << 6) | static_cast<std::uint32_t>(sextet);
    leftover += 6;
    if (leftover >= 8) {
      leftover -= 8;
      out.push_back(static_cast<typename Bytes::value_type>((acc >> leftover) & 0xFF));
    }
  }
  // True when the bits left over are all zero (as a canonical text leaves them).
  [[nodiscard]] bool leftover_is_zero() const noexcept { return (acc & ((1U << leftover) - 1)) == 0; }
};

// The standard alphabet with "=" padding.
[[nodiscard]] std::string encode_base64(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string encode_base64(std::string_view bytes);

}  // namespace qh_base
