// The community's main game server: joined when no other address is known.
//
//   qh_game::default_server_address()   -> "play.quendarholm.invalid" (a build setting)
#pragma once

#include <string>

namespace qh_game {

// The host name fixed at build time (CMake QH_GAME_SERVER), without a port.
[[nodiscard]] std::string default_server_address();

}  // namespace qh_game
