#include <qh_paths/text.hpp>

#include <cstddef>
#include <cstdint>

namespace qh_paths::node {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at the start of s, or, when it is not
// well formed, the negated length of its maximal invalid subpart (at least 1).
std::ptrdiff_t sequence_length(std::string_view s) noexcept {
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return -static_cast<std::ptrdiff_t>(i);
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (b < lo || b > hi) return -static_cast<std::ptrdiff_t>(i);
    lo = 0x80;
    hi = 0xBF;
  }
  return static_cast<std::ptrdiff_t>(need + 1);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const auto n = sequence_length(bytes);
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto n = sequence_length(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, static_cast<std::size_t>(n)));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else {
      out.append(kReplacement);
      bytes.remove_prefix(static_cast<std::size_t>(-n));
    }
  }
  return out;
}

std::string path_to_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

std::string_view strip_utf8_bom(std::string_view text) noexcept {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

}  // namespace qh_paths::node
