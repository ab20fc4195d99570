#include "printable.hpp"

namespace qh_auth::detail {

std::string printable(std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += k_hex[b >> 4];
      out += k_hex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace qh_auth::detail
