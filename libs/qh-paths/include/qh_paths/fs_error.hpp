// A file-system error naming the operation and the path, shown the way the
// 1.x launcher's runtime showed file errors:
//
//   FsError{"open", "/x/a.json", std::error_code(ENOENT, std::system_category())}
//     .to_string()  -> "ENOENT: no such file or directory, open '/x/a.json'"
//
// errno_code() gives the short code ("ENOENT", "EPERM", "EBUSY", "ENOSPC",
// "EEXIST", "ENOTEMPTY") that callers turn into hints; any other error is
// named after its own number, beside the system's text for it:
//
//   "EROFS: Read-only file system (os error 30), open '/g/mods.zip'"
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace qh_paths::node {

// The short code of an operating-system error (errno value or error_code of the
// system or generic category): one of the six above, else the error number's
// own name ("ENOTDIR"); "EIO" for a number without a name and for an error
// that is not the operating system's.
[[nodiscard]] std::string_view errno_code(int os_error) noexcept;
[[nodiscard]] std::string_view errno_code(const std::error_code& error) noexcept;

struct FsError {
  std::filesystem::path path;
  std::string_view op;  // static text: "open", "write", "fsync", "rename", "mkdir", "rmdir", "scandir", "stat"
  std::error_code source;

  // op must be static text (a string literal).
  FsError(std::string_view op_, std::filesystem::path path_, std::error_code source_)
      : path(std::move(path_)), op(op_), source(source_) {}

  // From an errno value.
  [[nodiscard]] static FsError from_errno(std::string_view op, std::filesystem::path path, int os_error);

  // The short code of source ("ENOENT", "EROFS", ...).
  [[nodiscard]] std::string_view errno_code() const noexcept { return node::errno_code(source); }
  // The errno value when source is an operating-system error.
  [[nodiscard]] std::optional<int> raw_os_error() const noexcept;

  // "CODE: text, op 'path'"; the path as text with invalid bytes replaced.
  [[nodiscard]] std::string to_string() const;
};

}  // namespace qh_paths::node
