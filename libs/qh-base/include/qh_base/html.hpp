// Text made safe inside HTML: the five characters with a meaning in markup
// become character references ("&" first, so nothing is escaped twice).
//
//   qh_base::escape_html(R"(<a href="x">Tom & 'Jerry'</a>)")
//   // "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;"
#pragma once

#include <string>
#include <string_view>

namespace qh_base {

[[nodiscard]] inline std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 16);
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace qh_base
