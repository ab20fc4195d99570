/*
 * Hands out the server address built in through the QH_GAME_SERVER macro.
 */
#include <qh_game/server.hpp>

namespace qh_game {

std::string default_server_address() { return QH_GAME_SERVER; }

}  // namespace qh_game
