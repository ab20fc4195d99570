// The errors of the account code: what went wrong (the kind) and the text the
// player is shown or the log gets (the detail), unchanged from where it arose.
//
//   auto profile = co_await qh_auth::service::authenticate(store, opener);
//   if (!profile && profile.error().kind == qh_auth::AuthErrorKind::Cancelled) return;
//   if (!profile) show(profile.error().detail);   // "Timeout waiting for OAuth callback", a chain text ...
//
// Callers decide on the kind and pass the detail on as it is; no caller
// compares texts.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace qh_auth {

enum class AuthErrorKind : std::uint8_t {
  Network,        // no answer, or none within the time limit ("fetch failed")
  Service,        // a sign-in service answered with an error status; the detail is built from its answer
  BadAnswer,      // an answer that is not JSON or lacks what the step needs
  Cancelled,      // the player cancelled the sign-in ("Cancelled")
  TimedOut,       // the browser did not come back in time ("Timeout waiting for OAuth callback")
  Denied,         // the provider refused the sign-in; the detail is its error text
  StateMismatch,  // the browser came back with a state that is not this sign-in's
  Browser,        // the browser could not be opened
  Listener,       // the loopback listener could not be set up or failed
  Key,            // the master key or its protection (keyring, key file) is missing or unusable
  Crypto,         // the store's data could not be encrypted, decoded or decrypted
  Storage,        // a file or folder of the store could not be written, made or moved aside
  Internal,       // the random generator or the task of the wait failed
};

// "Network", "Service", ... (for test output and diagnostics).
[[nodiscard]] std::string_view kind_name(AuthErrorKind kind) noexcept;

struct AuthError {
  AuthErrorKind kind;
  std::string detail;  // the text to show or log, as it always read

  friend bool operator==(const AuthError&, const AuthError&) = default;
};

// "<kind>: <detail>".
std::ostream& operator<<(std::ostream& out, const AuthError& error);

// std::unexpected(AuthError{kind, detail}).
[[nodiscard]] inline std::unexpected<AuthError> auth_error(AuthErrorKind kind, std::string detail) {
  return std::unexpected(AuthError{kind, std::move(detail)});
}

}  // namespace qh_auth
