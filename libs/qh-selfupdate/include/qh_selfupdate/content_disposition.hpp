// The installer's file name from a download answer's Content-Disposition value.
//
//   filename_from_content_disposition("attachment; filename=\"..\\..\\Setup.exe\"")  -> "Setup.exe"
//   filename_from_content_disposition("attachment; filename*=UTF-8''Setup%20X.exe")  -> "UTF-8Setup%20X.exe"
//   filename_from_content_disposition("attachment; filename=\"..\"")                -> nothing (WARN logged)
//
// Reading: the first "filename" (case-sensitive), then its first "="; a ";" or
// a line feed between them gives no name. A value in double or single quotes
// runs to the same closing quote (which must exist), else to the first ";" or
// line feed. Every quote is removed and nothing is decoded. Only the last path
// component is kept (backslashes count as "/"); an empty one, "." or ".." is
// unsafe and gives no name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qh_selfupdate {

[[nodiscard]] std::optional<std::string> filename_from_content_disposition(std::string_view value);

// Whether a header value may be read as text: visible ASCII, spaces and tabs only.
[[nodiscard]] bool is_visible_ascii_header(std::string_view value);

}  // namespace qh_selfupdate
