// The path of today's log file, for dialogs that point the player to it.
//
//   qh_log::current_log_file()  -> "/home/anna/.config/Quendarholm Launcher/logs/2025-01-31.log"
//                               -> "" before logging has a folder
#pragma once

#include <string>

namespace qh_log {

// The recorded log folder joined with today's UTC file name, as text; empty
// when logging has no folder.
[[nodiscard]] std::string current_log_file();

}  // namespace qh_log
