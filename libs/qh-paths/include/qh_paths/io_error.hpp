// The error of the services that report an operating-system error without an
// operation and a path (processes, opening, digests, deleting with retries):
// an operating-system error, or a failure of kind "other" that carries its own
// text. FsError (fs_error.hpp) is the one that names the operation and the path.
//
//   IoError::from_errno(ENOENT).to_string()   -> "No such file or directory (os error 2)"
//   IoError::other("schedule failed").to_string() -> "schedule failed"
#pragma once

#include <string>
#include <system_error>

namespace qh_paths {

struct IoError {
  enum class Kind { Os, Other };

  Kind kind = Kind::Other;
  std::error_code code;  // set for Kind::Os
  std::string text;      // set for Kind::Other

  [[nodiscard]] static IoError from_errno(int os_error);
  [[nodiscard]] static IoError other(std::string text);

  // The errno value of an operating-system error, else 0.
  [[nodiscard]] int raw_os_error() const noexcept { return kind == Kind::Os ? code.value() : 0; }

  // Os: the system's error text and " (os error N)"; Other: the text.
  [[nodiscard]] std::string to_string() const;
};

}  // namespace qh_paths
