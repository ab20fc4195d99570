// Resume rules: the validator of a resumable answer and Content-Range reading.
#include "qh_net/resume.hpp"

#include <charconv>

#include <qh_base/ascii.hpp>
#include <qh_base/unicode.hpp>

namespace qh_net::download {
namespace {

// Header values are trimmed of Unicode white space at either end.
using qh_base::unicode::trim_white_space;

// Decides from response headers whether a transfer can be resumed, and reads the Content-Range of
// a partial answer. resume_validator keeps the total size and, if there is one, a validator;
// parse_content_range gives the start offset and total. Both answer nullopt for input they cannot
// use, and numbers must be whole decimal values that fit 64 bits.
std::optional<std::uint64_t> read_u64(std::string_view text) {
  text = trim_white_space(text);
  // from_chars takes no plus sign, so one is dropped here: "+5" reads as 5, while "++5" fails.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "12x"; ec reports overflow.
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
  // Bytes from 0x80 up are refused whether char is signed (they are negative) or unsigned (they
  // exceed 0x7E).
  for (char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

std::optional<ResumeInfo> resume_validator(const qh_http::Headers& headers, std::uint64_t announced_total) {
  auto ranges = visible_header(headers, "Accept-Ranges");
  if (!ranges || !qh_base::iequals(*ranges, "bytes")) return std::nullopt;
  if (announced_total == 0) return std::nullopt;
  ResumeInfo info{std::nullopt, announced_total};
  // A weak tag does not promise identical bytes, so it is passed over for Last-Modified. With
  // neither, info is still returned, without a validator.
  if (auto etag = visible_header(headers, "ETag"); etag && !(etag->size() >= 2 && etag->starts_with("W/"))) {
    info.validator = std::move(*etag);
  } else if (auto modified = visible_header(headers, "Last-Modified")) {
    info.validator = std::move(*modified);
  }
  return info;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  value = trim_white_space(value);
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
  // The maximum is ruled out first because adding 1 would wrap to 0. Only a range that runs to the
  // end passes: "bytes 100-499/500" gives 100 and 500, "bytes 0-99/500" is refused.
  if (*last == UINT64_MAX || *last + 1 != *total || *first > *last) return std::nullopt;
  return ContentRange{*first, *total};
}

}  // namespace qh_net::download
