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
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view reference;
    switch (text[i]) {
      case '&': reference = "&amp;"; break;
      case '<': reference = "&lt;"; break;
      case '>': reference = "&gt;"; break;
      case '"': reference = "&quot;"; break;
      case '\'': reference = "&#39;"; break;
      default: continue;
    }
    out.append(text, copied, i - copied);
    out.append(reference);
    copied = i + 1;
  }
  out.append(text, copied);
  return out;
}

}  // namespace qh_base
