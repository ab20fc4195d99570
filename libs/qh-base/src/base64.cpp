/*
 * Turns bytes into padded Base64 text, three bytes to four characters. The string_view form only
 * views its bytes as unsigned and hands them to the span form, which does the work.
 */
#include "qh_base/base64.hpp"

namespace qh_base {

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view kAlphabet = detail::kBase64Alphabet;
  std::string out;
  // Rounded up to whole groups, so the size is exact: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // The missing bytes count as zero bits. A lone 0x4D makes n 0x4D0000, so indexes 19 and 16, then
  // "==".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace qh_base
