// The error of everything that goes wrong with the master key or its keeping.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <qh_auth/error.hpp>

namespace qh_auth::keys {

[[nodiscard]] inline std::unexpected<AuthError> key_error(std::string text) {
  return auth_error(AuthErrorKind::Key, std::move(text));
}

}  // namespace qh_auth::keys
