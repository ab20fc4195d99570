#include <qh_paths/fs_error.hpp>

#include <string.h>

#include <cerrno>

#include <fmt/format.h>

#include <qh_paths/text.hpp>

namespace qh_paths::node {
namespace {

bool is_os_error(const std::error_code& error) noexcept {
  return error.category() == std::system_category() || error.category() == std::generic_category();
}

// The text shown for a short code, or empty for "EIO" (shown with the error's own text).
std::string_view code_text(std::string_view code) noexcept {
  if (code == "ENOENT") return "no such file or directory";
  if (code == "EPERM") return "operation not permitted";
  if (code == "EBUSY") return "resource busy or locked";
  if (code == "ENOSPC") return "no space left on device";
  if (code == "EEXIST") return "file already exists";
  if (code == "ENOTEMPTY") return "directory not empty";
  return {};
}

}  // namespace

std::string_view errno_code(int os_error) noexcept {
  switch (os_error) {
    case ENOENT:
      return "ENOENT";
    case EACCES:
    case EPERM:
      return "EPERM";
    case EBUSY:
    case ETXTBSY:
      return "EBUSY";
    case ENOSPC:
    case EDQUOT:
      return "ENOSPC";
    case EEXIST:
      return "EEXIST";
    case ENOTEMPTY:
      return "ENOTEMPTY";
    default: {
      // Any other error is named after its own number ("EROFS", "ENOTDIR"),
      // as its text names it; a number the system has no name for is "EIO".
      const char* name = ::strerrorname_np(os_error);
      return name != nullptr ? std::string_view(name) : std::string_view("EIO");
    }
  }
}

std::string_view errno_code(const std::error_code& error) noexcept {
  if (!is_os_error(error)) return "EIO";
  return errno_code(error.value());
}

FsError FsError::from_errno(std::string_view op, std::filesystem::path path, int os_error) {
  return FsError(op, std::move(path), std::error_code(os_error, std::system_category()));
}

std::optional<int> FsError::raw_os_error() const noexcept {
  if (!is_os_error(source)) return std::nullopt;
  return source.value();
}

std::string FsError::to_string() const {
  const std::string_view code = errno_code();
  std::string text(code_text(code));
  if (text.empty()) {
    text = is_os_error(source) ? fmt::format("{} (os error {})", source.message(), source.value())
                               : source.message();
  }
  return fmt::format("{}: {}, {} '{}'", code, text, op, path_to_text(path));
}

}  // namespace qh_paths::node
