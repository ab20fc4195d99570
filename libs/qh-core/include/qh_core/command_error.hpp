// The error of every core operation, as the interface receives it: the text
// for the log, the text shown to the player and the kind of failure.
//
//   auto e = qh_core::error_text(qh_core::ErrorKind::AccessDenied, fs_error.to_string());
//   e.display;                                   // the message, or "Неизвестная ошибка" when empty
//   qh_core::CommandError::make(qh_core::ErrorKind::Cancelled, "Cancelled");  // display "Cancelled"
//   qh_core::ErrorKind::not_found("/home/anna/.local/share/Quendarholm/client/client.jar");
//   qh_core::ErrorKind::http_status(500);
//
// The kinds keep their places (numbers) in the declared order; the interface
// treats Cancelled apart and compares no other kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qh_core {

struct ErrorKind {
  // The places of the kinds. NotFound (which carries a path) comes last.
  enum Code : std::uint8_t {
    NoSpace = 0,       // a file error with ENOSPC
    AccessDenied = 1,  // a file error with EPERM; a failed settings write
    Reserved2 = 2,     // places 2 to 6: produced by no operation of the core
    Reserved3 = 3,
    Reserved4 = 4,
    Reserved5 = 5,
    Reserved6 = 6,
    Network = 7,          // no answer from the launcher service; add-on failures
    HttpStatus = 8,       // the service answered with a status (carried in `status`)
    Signature = 9,        // signed data that failed its test
    Download = 10,        // a verified download of game files failed
    UnsafeArgument = 11,  // a blocked JVM argument
    UnsafePath = 12,      // an unsafe file name or archive entry
    InvalidRequest = 13,  // a request refused as invalid
    AlreadyRunning = 14,  // a second launch while one is busy
    SignIn = 15,          // failures of the interactive Microsoft sign-in
    Cancelled = 16,       // ended by cancellation
    Internal = 17,        // every other failure
    NotFound = 18,        // a file error with ENOENT (the path in `path`)
  };

  ErrorKind(Code c = Internal) : code(c) {}  // NOLINT: implicit on purpose
  [[nodiscard]] static ErrorKind http_status(std::uint16_t status);
  [[nodiscard]] static ErrorKind not_found(std::string path);

  Code code = Internal;
  std::uint16_t status = 0;  // HttpStatus only
  std::string path{};        // NotFound only

  friend bool operator==(const ErrorKind&, const ErrorKind&) = default;
};

struct CommandError {
  std::string message{};  // the error's own text, for log lines
  std::string display{};  // the text shown to the player
  ErrorKind kind{};

  // message and display both the given text, unchanged (an empty one too).
  [[nodiscard]] static CommandError make(ErrorKind kind, std::string message);

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

// The display text shown for an empty message.
inline constexpr std::string_view kUnknownError = "Неизвестная ошибка";

// Like CommandError::make, but an empty message shows "Неизвестная ошибка".
[[nodiscard]] CommandError error_text(ErrorKind kind, std::string message);
// The same from a borrowed text.
[[nodiscard]] CommandError error_from_str(ErrorKind kind, std::string_view message);

}  // namespace qh_core
