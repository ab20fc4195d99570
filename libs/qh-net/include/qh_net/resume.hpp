// The rules for resuming a download: whether a full answer allows a later range
// request and which validator goes with it, and the reading of a partial answer's
// Content-Range.
//
//   auto info = qh_net::download::resume_validator(response.headers(), 10485760);
//   // Accept-Ranges "bytes" and a size: ResumeInfo{validator = strong ETag, else
//   // Last-Modified, else none; total = 10485760}
//   qh_net::download::parse_content_range("bytes 100-199/200");  // {100, 200}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qh_http/request.hpp"

namespace qh_net::download {

struct ResumeInfo {
  // Sent unchanged as If-Range; without one, a range request has no If-Range.
  std::optional<std::string> validator;
  // The full file's size as the resumable answer announced it (never 0).
  std::uint64_t total = 0;
};

struct ContentRange {
  std::uint64_t first = 0;  // first byte position
  std::uint64_t total = 0;  // full size

  friend bool operator==(const ContentRange&, const ContentRange&) = default;
};

// A ResumeInfo when the answer says "Accept-Ranges: bytes" (ASCII case ignored) and
// announced a full size (0 = none); the validator is a strong ETag, else
// Last-Modified, else none. Header values must be visible ASCII or tabs.
[[nodiscard]] std::optional<ResumeInfo> resume_validator(const qh_http::Headers& headers,
                                                         std::uint64_t announced_total);

// "bytes FIRST-LAST/TOTAL" (surrounding white space allowed) read into (first,
// total) when last + 1 == total and first <= last; nothing for anything else,
// "*" as the total included.
[[nodiscard]] std::optional<ContentRange> parse_content_range(std::string_view value);

// True when every byte is visible ASCII (0x20 to 0x7E) or a tab.
[[nodiscard]] bool is_visible_ascii(std::string_view value);

}  // namespace qh_net::download
