// The game folder the player chose in the settings, held by the core state.
//
//   if (auto dir = qh_core::game_dir_override(*state)) ...   // a copy, or nothing
//   qh_core::set_game_dir_override(*state, std::filesystem::path("/mnt/games/qh"));
//
// The settings loading at core start fills it from "gameDir"; changing and
// resetting the game folder replace it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace qh_core {

struct CoreState;

// A member of CoreState: the override behind its own mutex.
struct GameDirOverride {
  mutable std::mutex mutex;
  std::optional<std::filesystem::path> path;  // guarded by mutex
};

// A copy of the chosen game folder; nothing when none is set.
[[nodiscard]] std::optional<std::filesystem::path> game_dir_override(const CoreState& state);

// Replaces the chosen game folder (nothing clears it).
void set_game_dir_override(CoreState& state, std::optional<std::filesystem::path> path);

}  // namespace qh_core
