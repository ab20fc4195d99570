/*
 * Turns errors into text: the stream operator joins the name of the kind, a colon and the detail,
 * so a Key error with the detail "bad" is written as "Key: bad".
 */
#include <qh_auth/error.hpp>

#include <ostream>

namespace qh_auth {

std::string_view kind_name(AuthErrorKind kind) noexcept {
  switch (kind) {
    case AuthErrorKind::Network: return "Network";
    case AuthErrorKind::Service: return "Service";
    case AuthErrorKind::BadAnswer: return "BadAnswer";
    case AuthErrorKind::Cancelled: return "Cancelled";
    case AuthErrorKind::TimedOut: return "TimedOut";
    case AuthErrorKind::Denied: return "Denied";
    case AuthErrorKind::StateMismatch: return "StateMismatch";
    case AuthErrorKind::Browser: return "Browser";
    case AuthErrorKind::Listener: return "Listener";
    case AuthErrorKind::Key: return "Key";
    case AuthErrorKind::Crypto: return "Crypto";
    case AuthErrorKind::Storage: return "Storage";
    case AuthErrorKind::Internal: return "Internal";
  }
  // Reached only by a value outside the listed kinds, such as a cast integer. It stands after the
  // switch instead of in a default, so a compiler can still warn about an unhandled kind.
  return "Unknown";
}

std::ostream& operator<<(std::ostream& out, const AuthError& error) {
  return out << kind_name(error.kind) << ": " << error.detail;
}

}  // namespace qh_auth
