/*
 * Turns base64 text in either alphabet into bytes, dropping characters that are not base64
 * letters.
 */
#include "qh_security/base64.hpp"

namespace qh_security {

std::vector<std::uint8_t> decode_signature_base64(std::string_view text) {
  std::vector<std::uint8_t> values;
  values.reserve(text.size());
  for (const char c : text) {
    if (const int v = qh_base::base64_value(c, qh_base::Base64Letters::AlsoUrlSafe); v >= 0)
      values.push_back(static_cast<std::uint8_t>(v));
  }
  // One leftover letter holds 6 bits, less than a byte, so 5 letters decode like 4.
  if (values.size() % 4 == 1) values.pop_back();
  std::vector<std::uint8_t> out;
  out.reserve(values.size() * 3 / 4);
  qh_base::Base64Bits bits;
  for (const std::uint8_t v : values) bits.push(v, out);
  return out;
}

}  // namespace qh_security
