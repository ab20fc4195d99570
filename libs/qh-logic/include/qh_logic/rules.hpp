// The memory slider and its advice, the nickname rule and the picture URL check of
// the interface.
//
//   ram_slider_for(16384).max_mb       // 11264 (70 % rounded down to whole GB)
//   ram_advice(16384, 9216)            // "Много для системы с 16 ГБ ОЗУ. ..."
//   nickname_error("ab")               // "Никнейм должен быть 3-16 символов (A-Z, a-z, 0-9, _)"
//   is_player_name("Notch")            // true; is_player_name("ab", 1) too (a skin lookup)
//   sanitize_http_url(" HTTPS://X.org") // "https://x.org/"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <expected>
#include <vector>

namespace qh_logic {

struct RamSlider {
  std::vector<std::string> marks;  // labels from left to right
  std::uint64_t total_mb = 0;      // 0 before the machine's total has arrived
  std::uint32_t min_mb = 0;
  std::uint32_t max_mb = 0;
  std::uint32_t step_mb = 0;
  friend bool operator==(const RamSlider&, const RamSlider&) = default;
};

[[nodiscard]] RamSlider ram_slider();
[[nodiscard]] RamSlider ram_slider_for(std::uint64_t total_mb);
[[nodiscard]] std::optional<std::string> ram_advice(std::uint64_t total_mb, std::uint32_t chosen_mb);

// The player-name rule: `min_length` to 16 bytes, each an ASCII letter, an ASCII
// digit or "_". A nickname the player types needs 3; a name the skin service is
// asked about may be as short as 1.
inline constexpr std::size_t kNicknameMinLength = 3;
[[nodiscard]] bool is_player_name(std::string_view name, std::size_t min_length = kNicknameMinLength) noexcept;

// The message under the nickname field as typed; nothing while it is empty or valid.
[[nodiscard]] std::optional<std::string_view> nickname_error(std::string_view nickname);
// The trimmed player name for a launch without a Microsoft account, or the
// message that refuses it.
[[nodiscard]] std::expected<std::string, std::string_view> launch_nickname(std::string_view nickname);

// The URL's serialisation when the text is an absolute http or https URL.
[[nodiscard]] std::optional<std::string> sanitize_http_url(std::string_view text);

}  // namespace qh_logic
