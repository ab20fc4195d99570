// The memory slider, the nickname rule and the picture URL check.
#include "qh_logic/rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "qh_base/ascii.hpp"
#include "qh_base/unicode.hpp"
#include "qh_security/url.hpp"
#include "utf8.hpp"

namespace qh_logic {

namespace {

// Lower bound of each result of whole_gb_share, so slider.max_mb - kMinMb below cannot wrap
// around.
constexpr std::uint32_t kMinMb = 2048;

// floor(total × share / 1024) whole GB in MB, at least 2048. The product saturates at
// the largest multiple of 1024 that fits in 32 bits instead of wrapping around.
std::uint32_t whole_gb_share(std::uint64_t total_mb, double share) {
  const double gb = std::floor(static_cast<double>(total_mb) * share / 1024.0);
  // Bounds g before the cast so that g * 1024 stays far inside 64 bits.
  const double clamped = std::clamp(gb, 0.0, 4294967295.0);
  const auto g = static_cast<std::uint64_t>(clamped);
  const std::uint64_t mb = std::min<std::uint64_t>(g * 1024, 4294966272ull);
  const auto result = static_cast<std::uint32_t>(mb);
  return result < kMinMb + 1 ? kMinMb : result;
}

// Whole values print without a fraction: 8.0 gives "8 GB", 2.5 gives "2.5 GB".
std::string gb_label(double g) {
  if (g == std::floor(g)) return std::to_string(static_cast<std::uint64_t>(g)) + " GB";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f GB", g);
  return buf;
}

}  // namespace

// Fixed slider for an unknown amount of memory; ram_slider_for falls back to it when the total is
// 0.
RamSlider ram_slider() { return RamSlider{{"2 GB", "8 GB", "16 GB", "32 GB"}, 0, 2048, 32768, 1024}; }

// The top is 70% of the memory in whole GB, with five marks at its quarters rounded to multiples
// of 2 GB. For 32768 MB the top is 22528, the quarters are 2, 7, 12, 17 and 22 GB, and the labels
// read 2, 8, 12, 18 and 22 GB.
RamSlider ram_slider_for(std::uint64_t total_mb) {
  if (total_mb == 0) return ram_slider();
  RamSlider slider;
  slider.max_mb = whole_gb_share(total_mb, 0.7);
  for (int k = 0; k <= 4; ++k) {
    const double position = (2048.0 + k * static_cast<double>(slider.max_mb - kMinMb) * 0.25) / 2048.0;
    slider.marks.push_back(gb_label(std::round(position) * 2048.0 / 1024.0));
  }
  slider.total_mb = total_mb;
  slider.min_mb = kMinMb;
  slider.step_mb = 512;
  return slider;
}

// Advises only above half of the memory: with 16384 MB, 8192 passes and 8193 gets the text. A zero
// on either side means unknown and gives no advice.
std::optional<std::string> ram_advice(std::uint64_t total_mb, std::uint32_t chosen_mb) {
  if (chosen_mb == 0 || total_mb == 0) return std::nullopt;
  const std::uint32_t recommended = whole_gb_share(total_mb, 0.5);
  if (chosen_mb <= recommended) return std::nullopt;
  // Rounded because systems often report slightly less than is installed: 16300 MB reads as 16.
  const auto gb = static_cast<std::uint64_t>(std::round(static_cast<double>(total_mb) / 1024.0));
  return "Много для системы с " + std::to_string(gb) + " ГБ ОЗУ. Рекомендуем не больше " +
         std::to_string(recommended) + " MB — иначе ОС может закрыть игру.";
}

// Length is counted in bytes, which equals characters for any name that passes the ASCII test.
bool is_player_name(std::string_view name, std::size_t min_length) noexcept {
  if (name.size() < min_length || name.size() > 16) return false;
  return std::ranges::all_of(name, [](char c) { return qh_base::is_ascii_alnum(c) || c == '_'; });
}

// An empty field is not an error here; launch_nickname rejects it with its own message.
std::optional<std::string_view> nickname_error(std::string_view nickname) {
  if (nickname.empty() || is_player_name(nickname)) return std::nullopt;
  return "Никнейм должен быть 3-16 символов (A-Z, a-z, 0-9, _)";
}

// Trims first, so " Steve " launches as "Steve" although nickname_error alone would refuse the
// spaces. Errors are views of string literals and stay valid after the call.
std::expected<std::string, std::string_view> launch_nickname(std::string_view nickname) {
  const std::string_view trimmed = qh_base::unicode::trim_white_space(nickname);
  if (trimmed.empty()) return std::unexpected(std::string_view("Введите никнейм или войдите через Microsoft"));
  if (const auto error = nickname_error(trimmed)) return std::unexpected(*error);
  return std::string(trimmed);
}

// Returns the parsed URL written back out, not the input text, so callers use exactly what passed
// the scheme check.
std::optional<std::string> sanitize_http_url(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto url = qh_security::Url::parse(text);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
  return url->href();
}

}  // namespace qh_logic
