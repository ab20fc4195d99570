// Handing a web address or a file or folder to the desktop.
//
//   open_url("https://example.org/help");   // BROWSER's program, else xdg-open
//   open_path(logs_dir);                      // xdg-open with the absolute path
//
// The program always gets the address or path as its one argument (no shell,
// no splitting). The browser is started detached and not waited for; the
// opener of a path is waited for, so that its failure is seen.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <qh_platform/io_error.hpp>

namespace qh_platform::open {

// Opens the URL in a web browser: the program named by BROWSER (its whole
// value, when set, not empty and valid UTF-8), else xdg-open. A program that
// cannot be started fails with the text "error spawning command(s) '<program>'".
// A text that begins with "-" is refused, so it never reaches a program as an option.
// Logs nothing (the callers do).
[[nodiscard]] std::expected<void, IoError> open_url(std::string_view url);

// Opens the file or folder with its associated program (xdg-open) and logs
// "[OpenFolder] Opened: <path>"; on failure logs "[OpenFolder] shell.openPath
// failed for <path>: <text>" at ERROR and returns the text. A relative path
// is made absolute first (so a name beginning with "-" stays a path); a path
// that does not exist fails with the system's error text. xdg-open is waited
// for at most `patience`: an exit status other than 0 ("xdg-open failed with
// exit code 3" where no program opens folders) fails; one still running then
// has started the program that shows the path, which counts as opened.
inline constexpr std::chrono::milliseconds kOpenerPatience{3000};
[[nodiscard]] std::expected<void, std::string> open_path(std::string_view path,
                                                         std::chrono::milliseconds patience = kOpenerPatience);

}  // namespace qh_platform::open
