// Resume rules: the validator of a resumable answer and Content-Range reading.
#include "qh_net/resume.hpp"

#include <charconv>

#include <qh_base/ascii.hpp>

namespace qh_net::download {
namespace {

// Unicode white space at either end of UTF-8 text: the ASCII forms, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.size() >= 2 && c == 0xC2 && (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xA0))
    return 2;
  if (s.size() >= 3) {
    auto b1 = static_cast<unsigned char>(s[1]), b2 = static_cast<unsigned char>(s[2]);
    if (c == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;
    if (c == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;
    if (c == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;
  }
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (s.size() < n) break;
    if (leading_space(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = leading_space(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

std::optional<std::uint64_t> read_u64(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> visible_header(const qh_http::Headers& headers, std::string_view name) {
  auto value = qh_http::find_header(headers, name);
  if (!value || !is_visible_ascii(*value)) return std::nullopt;
  return std::string(*value);
}

}  // namespace

bool is_visible_ascii(std::string_view value) {
  for (char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

std::optional<ResumeInfo> resume_validator(const qh_http::Headers& headers, std::uint64_t announced_total) {
  auto ranges = visible_header(headers, "Accept-Ranges");
  if (!ranges || !qh_base::iequals(*ranges, "bytes")) return std::nullopt;
  if (announced_total == 0) return std::nullopt;
  ResumeInfo info{std::nullopt, announced_total};
  if (auto etag = visible_header(headers, "ETag"); etag && !(etag->size() >= 2 && etag->starts_with("W/"))) {
    info.validator = std::move(*etag);
  } else if (auto modified = visible_header(headers, "Last-Modified")) {
    info.validator = std::move(*modified);
  }
  return info;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  value = trim(value);
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  auto slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view range = value.substr(0, slash);
  auto dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = read_u64(range.substr(0, dash));
  auto last = read_u64(range.substr(dash + 1));
  auto total = read_u64(value.substr(slash + 1));
  if (!first || !last || !total) return std::nullopt;
  if (*last == UINT64_MAX || *last + 1 != *total || *first > *last) return std::nullopt;
  return ContentRange{*first, *total};
}

}  // namespace qh_net::download
