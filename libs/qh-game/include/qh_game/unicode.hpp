// Small Unicode helpers over UTF-8 text: stepping through code points, the
// White_Space property and lower-casing.
//
//   std::size_t at = 0;
//   qh_game::unicode::next_code_point("é!", at);             // U+00E9, at == 2
//   qh_game::unicode::trim_white_space("\u3000 a b\n");      // "a b"
//   qh_game::unicode::to_lower("ÀB");                        // "àb"
//   qh_game::unicode::to_lower_full("İ");                    // "i\u0307"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qh_game::unicode {

// The code point starting at text[at]; at moves past it. A byte that starts no valid
// sequence is U+FFFD and one byte long.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& at) noexcept;

// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c) noexcept;

// The text without White_Space characters at both ends.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

// Each character replaced by its simple lower-case mapping.
[[nodiscard]] std::string to_lower(std::string_view text);

// Full lower-casing: the simple mappings, and U+0130 becoming "i" and U+0307 (as
// JavaScript's toLowerCase gives it).
[[nodiscard]] std::string to_lower_full(std::string_view text);

}  // namespace qh_game::unicode
