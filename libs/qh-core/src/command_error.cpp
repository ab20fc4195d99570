#include <qh_core/command_error.hpp>

#include <utility>

namespace qh_core {

ErrorKind ErrorKind::http_status(std::uint16_t status) {
  ErrorKind kind(HttpStatus);
  kind.status = status;
  return kind;
}

ErrorKind ErrorKind::not_found(std::string path) {
  ErrorKind kind(NotFound);
  kind.path = std::move(path);
  return kind;
}

CommandError CommandError::make(ErrorKind kind, std::string message) {
  std::string display = message;
  return CommandError{std::move(message), std::move(display), std::move(kind)};
}

CommandError error_text(ErrorKind kind, std::string message) {
  std::string display = message.empty() ? std::string(kUnknownError) : message;
  return CommandError{std::move(message), std::move(display), std::move(kind)};
}

CommandError error_from_str(ErrorKind kind, std::string_view message) {
  return error_text(std::move(kind), std::string(message));
}

}  // namespace qh_core
