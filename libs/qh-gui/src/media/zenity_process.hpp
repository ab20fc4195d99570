// Starting zenity for a picker or a message box: the program with its
// arguments, standard input on /dev/null, in the environment of
// zenity_environment(), and the wait for its end. A zenity ends with the
// thread that started it (the kernel's parent-death signal): keep that thread
// until wait_zenity returns. end_zenity() ends every zenity still running
// (the application's end), and every other dialog process registered as a
// DialogProcess.
//
//   auto pid = detail::spawn_zenity(program, args, out_pipe_write_end);  // -1: output to /dev/null
//   if (!pid) ...;                                    // the start's error (ENOENT: not installed)
//   const int status = detail::wait_zenity(*pid);     // as waitpid gives it
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qh_gui/native.hpp"

namespace qh_gui::detail {

// `stdout_fd` and `stderr_fd` become its output and error output (-1:
// /dev/null); `x11`: it shows its windows on X11 (zenity_environment).
[[nodiscard]] std::expected<pid_t, int> spawn_zenity(const std::string& program, const std::vector<std::string>& args,
                                                     int stdout_fd, int stderr_fd = -1, bool x11 = false);
// Reaps it; `ended_by_us`, when given, tells whether end_zenity() asked it to end.
[[nodiscard]] int wait_zenity(pid_t pid, bool* ended_by_us = nullptr);

// How a zenity run ended: its status as waitpid gives it, what it wrote, the
// end of what it wrote to its error output, and whether end_zenity() ended it.
struct ZenityEnd {
  int status = 0;
  std::string output;
  std::string errors;
  bool ended_by_us = false;
};

// Runs zenity to its end on this thread, reading what it writes; with an
// owner window, zenity shows its windows on X11 and they are kept that
// window's meanwhile (transient_keeper.hpp), `shown` told whenever one of
// them comes on screen or leaves it. The run is over when zenity ends, even
// if a process it left behind holds its output open. The start's error as
// spawn_zenity gives it.
[[nodiscard]] std::expected<ZenityEnd, int> run_zenity(const std::string& program,
                                                       const std::vector<std::string>& args,
                                                       std::optional<std::uint64_t> owner_x11,
                                                       const DialogShown& shown = {});

// Whether a box's zenity ended without having shown the box: not found, its
// arguments refused, an error, no display to show it on, or killed by
// someone else than end_zenity(). A box the player closed ends with 0 or 1.
[[nodiscard]] bool box_not_shown(const ZenityEnd& end);

// Asks every zenity still running, and every DialogProcess, to end (SIGTERM).
void end_zenity();

// A dialog's process that another library starts and reaps (SDL's message
// box): while this lives, end_zenity() ends it too, through a process file
// descriptor, which never names another process however late it is used.
class DialogProcess {
 public:
  explicit DialogProcess(pid_t pid);
  ~DialogProcess();
  DialogProcess(const DialogProcess&) = delete;
  DialogProcess& operator=(const DialogProcess&) = delete;

 private:
  int m_pidfd = -1;
};

// A dialog with an owner window is modal to it and attached to it, so that the
// window manager keeps it above the owner and a click on the owner leaves the
// keyboard with the dialog: "--modal --attach=<id>" appended; nothing without one.
void attach_to_owner(std::vector<std::string>& args, std::optional<std::uint64_t> owner_x11);

}  // namespace qh_gui::detail
