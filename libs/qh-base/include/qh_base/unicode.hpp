// Unicode over UTF-8 text: the White_Space property and lower-casing (the
// mappings are utf8proc's). Stepping through code points is qh_base/utf8.hpp.
//
//   qh_base::unicode::trim_white_space("\u3000 a b\n");      // "a b"
//   qh_base::unicode::to_lower("ÀB");                        // "àb"
//   qh_base::unicode::to_lower_full("İ");                    // "i\u0307"
//   qh_base::unicode::truncate_utf16("ab\U0001F600", 3);     // "ab"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qh_base/utf8.hpp"

namespace qh_base::unicode {

using qh_base::next_code_point;

// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c) noexcept;

// The text without White_Space characters at both ends.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

// Each character replaced by its simple lower-case mapping.
[[nodiscard]] std::string to_lower(std::string_view text);

// Full lower-casing: the simple mappings, and U+0130 becoming "i" and U+0307 (as
// JavaScript's toLowerCase gives it).
[[nodiscard]] std::string to_lower_full(std::string_view text);

// The longest prefix of whole characters whose UTF-16 length is at most `limit`
// (a character beyond the basic plane counts 2), as text fields and the
// service's titles measure.
[[nodiscard]] std::string truncate_utf16(std::string_view text, std::size_t limit);

}  // namespace qh_base::unicode
