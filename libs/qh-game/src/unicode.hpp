// Small Unicode helpers over valid UTF-8 text shared by the game modules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qh_game::detail {

// The code point starting at text[at] (the text is valid UTF-8); at moves past it.
char32_t next_code_point(std::string_view text, std::size_t& at) noexcept;

// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// The text without White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text) noexcept;

// The text with each character replaced by its simple lower-case mapping.
std::string to_lower(std::string_view text);

}  // namespace qh_game::detail
