// Quoting a value for a POSIX shell script that the launcher generates.
//
//   shell_quote("it's")        -> 'it'\''s'
//   shell_quote("")            -> ''
//   shell_quote(std::uint32_t{42}) -> '42'
#pragma once

#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>

namespace qh_platform {

// The text in single quotes, each single quote written as '\'' ; nothing else changes.
[[nodiscard]] std::string shell_quote(std::string_view text);

[[nodiscard]] inline std::string shell_quote(const std::string& text) {
  return shell_quote(std::string_view(text));
}
[[nodiscard]] inline std::string shell_quote(const char* text) { return shell_quote(std::string_view(text)); }
[[nodiscard]] inline std::string shell_quote(const std::filesystem::path& path) {
  return shell_quote(std::string_view(path.native()));
}
template <std::integral T>
[[nodiscard]] std::string shell_quote(T value) {
  return shell_quote(std::string_view(std::to_string(value)));
}

}  // namespace qh_platform
