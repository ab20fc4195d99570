#include <qh_core/game_dir.hpp>

#include <qh_core/core_state.hpp>

namespace qh_core {

std::optional<std::filesystem::path> game_dir_override(const CoreState& state) {
  std::lock_guard lock(state.game_dir_override.mutex);
  return state.game_dir_override.path;
}

void set_game_dir_override(CoreState& state, std::optional<std::filesystem::path> path) {
  std::lock_guard lock(state.game_dir_override.mutex);
  state.game_dir_override.path = std::move(path);
}

}  // namespace qh_core
