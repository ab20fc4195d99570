/*
 * Builds an IoError either from an errno value or from ready text, and renders it with the
 * system's message and number or as that text.
 */
#include <qh_paths/io_error.hpp>

#include <fmt/format.h>

namespace qh_paths {

IoError IoError::from_errno(int os_error) {
  return IoError{Kind::Os, std::error_code(os_error, std::system_category()), {}};
}

IoError IoError::other(std::string text) { return IoError{Kind::Other, {}, std::move(text)}; }

std::string IoError::to_string() const {
  if (kind == Kind::Os) return fmt::format("{} (os error {})", code.message(), code.value());
  return text;
}

}  // namespace qh_paths
