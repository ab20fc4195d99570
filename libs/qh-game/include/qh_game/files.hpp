// Facts about the machine that the game launch reads from files of the system.
//
//   auto names = qh_game::files::video_controller_names();
//   // {"Intel Corporation TigerLake-LP GT2 [Iris Xe Graphics]", "NVIDIA Corporation GA104 [GeForce RTX 3070]"}
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qh_game::files {

// The names of the machine's video controllers (possibly none), or nothing
// when they cannot be read. Blocking; call it from blocking work.
[[nodiscard]] std::optional<std::vector<std::string>> video_controller_names();

}  // namespace qh_game::files
