/*
 * Wraps text in single quotes for a POSIX shell, so "it's" becomes 'it'\''s' and empty text
 * becomes ''.
 */
#include <qh_platform/shell_quote.hpp>

namespace qh_platform {

std::string shell_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

}  // namespace qh_platform
