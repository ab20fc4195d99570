// Where a program named without a folder is found, as execvp would find it.
//
//   qh_base::find_program("zenity", qh_base::search_path())  // "/usr/bin/zenity"
//   qh_base::find_program("./tool", "")                      // "./tool", as it is
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qh_base {

// This process's PATH, or the usual folders where it is unset.
[[nodiscard]] std::string_view search_path();

// The program as it will be executed: a name with "/" as it is, else the first
// executable regular file of that name in `search_path` (":"-separated, an
// empty entry meaning "."); none when there is none (or the name is empty).
[[nodiscard]] std::optional<std::string> find_program(std::string_view program, std::string_view search_path);

}  // namespace qh_base
