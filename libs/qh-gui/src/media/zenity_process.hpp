// Starting zenity for a picker or a message box: the program with its
// arguments, standard input and error on /dev/null (GTK chatters there), in
// the environment of zenity_environment(), and the wait for its end. A
// zenity ends with the thread that started it (the kernel's parent-death
// signal): keep that thread until wait_zenity returns. end_zenity() ends
// every zenity still running (the application's end).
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

namespace qh_gui::detail {

[[nodiscard]] std::expected<pid_t, int> spawn_zenity(const std::string& program, const std::vector<std::string>& args,
                                                     int stdout_fd);
[[nodiscard]] int wait_zenity(pid_t pid);
// How a zenity run ended: its status as waitpid gives it, and what it wrote.
struct ZenityEnd {
  int status = 0;
  std::string output;
};

// Runs zenity to its end on this thread, reading what it writes; with an
// owner window, keeps zenity's windows that window's on X11 meanwhile
// (transient_keeper.hpp). The start's error as spawn_zenity gives it.
[[nodiscard]] std::expected<ZenityEnd, int> run_zenity(const std::string& program,
                                                       const std::vector<std::string>& args,
                                                       std::optional<std::uint64_t> owner_x11);

// Asks every zenity still running to end (SIGTERM).
void end_zenity();

// A dialog with an owner window is modal to it and attached to it, so that the
// window manager keeps it above the owner and a click on the owner leaves the
// keyboard with the dialog: "--modal --attach=<id>" appended; nothing without one.
void attach_to_owner(std::vector<std::string>& args, std::optional<std::uint64_t> owner_x11);

}  // namespace qh_gui::detail
