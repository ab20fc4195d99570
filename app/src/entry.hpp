// The launcher process from start to exit: wait for an earlier process,
// directories, single instance, logging and panic hook, core, interface,
// shutdown. Every path returns the exit code 0.
#pragma once

#include <span>
#include <string_view>

namespace quendarholm_launcher {

// `args` is the command line, the program name first.
int run(std::span<const std::string_view> args);

}  // namespace quendarholm_launcher
