// Handing a web address or a file or folder to the desktop.
//
//   open_url("https://example.org/help");   // BROWSER's program, else xdg-open
//   co_await open_path(logs_dir);             // xdg-open with the absolute path
//
// The program always gets the address or path as its one argument (no shell,
// no splitting). The browser is started detached and not waited for; the
// opener of a path is waited for to its end, so that its failure is seen.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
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
// failed for <path>: <text>" at ERROR and gives the text. A relative path
// is made absolute first (so a name beginning with "-" stays a path); a path
// that does not exist fails with the system's error text.
//
// xdg-open's exit status decides, whenever it comes: 0 is opened; any other
// ("xdg-open failed with exit code 3" where no program opens folders) fails.
// Where no file manager is set up, xdg-open tries every browser it knows
// before it gives up, which takes ten seconds on a busy machine; and a file
// manager that runs in xdg-open's place keeps it running while it shows the
// folder. So nothing is said before xdg-open has ended: the awaiter waits
// for it, without holding a thread meanwhile (the path check and the start
// run on the runtime's blocking pool). Awaited on a qh_rt runtime.
[[nodiscard]] asio::awaitable<std::expected<void, std::string>> open_path(std::string path);

}  // namespace qh_platform::open
