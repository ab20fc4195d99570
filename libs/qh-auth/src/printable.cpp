/*
 * Escapes ASCII control characters for log lines: a tab becomes the four characters \x09, while
 * bytes of multi-byte UTF-8 characters pass unchanged.
 */
#include "printable.hpp"
#include <qh_base/hex.hpp>
#include <qh_base/ascii.hpp>

namespace qh_auth::detail {

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (qh_base::is_ascii_control(b)) {
      out += "\\x";
      qh_base::append_hex(out, b);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace qh_auth::detail
