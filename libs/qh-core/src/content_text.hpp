// Unicode helpers of the content texts (news titles, game versions, player names).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qh_core::content::text {

// The code point at `at` of UTF-8 text, moving `at` past it; a byte that starts no
// valid sequence is U+FFFD and one byte long.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& at) noexcept;

// Unicode White_Space.
[[nodiscard]] bool is_white_space(char32_t c) noexcept;

// The text without leading and trailing White_Space.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

// Full lower-casing: each character's lower-case mapping, U+0130 becoming "i" and
// U+0307.
[[nodiscard]] std::string to_lower_full(std::string_view text);

}  // namespace qh_core::content::text
