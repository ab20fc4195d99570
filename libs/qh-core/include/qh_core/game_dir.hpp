// The game folder: the default one (AppPaths::game_dir) or the one the player
// chose in the settings (the override, kept in the core state and in
// settings.json under "gameDir"), and the commands that change it.
//
//   std::filesystem::path dir = qh_core::current_game_dir(*state);     // override, else default
//   auto old = co_await qh_core::change_game_dir(state, "/mnt/games/qh", true);  // old folder's text
//   auto previous = co_await qh_core::reset_game_dir(state);            // previous override, if any
//   qh_core::FileDialogRequest r = co_await qh_core::pick_game_dir(state);
//
// change_game_dir refuses an unsafe folder (folders::validate_game_dir), the
// current folder, a folder inside the current one, a folder in which no file
// can be made, and any change while a launch is busy or a game runs. With
// delete_old it carries the old "mods" and "resourcepacks" over and deletes
// the old folder, never following a link; an old folder that fails the same
// validation, or from which something could not be carried, is kept (WARN
// line), and a message (DialogRequest, not waited for) names what stayed in
// it. settings.json is written before anything is deleted, so a failed write
// changes nothing.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <qh_core/command_error.hpp>
#include <qh_core/file_dialog.hpp>
#include <qh_paths/app_paths.hpp>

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

// The effective game folder: the override when set, else the default one.
[[nodiscard]] std::filesystem::path current_game_dir(const CoreState& state);

// The folder dialog for a new game folder, opening in the saved "gameDir" (even
// when that folder is missing), else in the effective game folder.
[[nodiscard]] asio::awaitable<FileDialogRequest> pick_game_dir(std::shared_ptr<CoreState> state);

// Makes new_dir the game folder; gives the previous folder's text. The folder
// lists come from the process environment (or `env`).
[[nodiscard]] asio::awaitable<std::expected<std::string, CommandError>> change_game_dir(
    std::shared_ptr<CoreState> state, std::string new_dir, bool delete_old);
[[nodiscard]] asio::awaitable<std::expected<std::string, CommandError>> change_game_dir(
    std::shared_ptr<CoreState> state, std::string new_dir, bool delete_old, qh_paths::node::PathEnvironment env);

// Back to the default game folder: removes "gameDir" from settings.json, then
// clears the override; gives the previous override's text. A failed write is
// AccessDenied with the write error's text, and the override stays.
[[nodiscard]] asio::awaitable<std::expected<std::optional<std::string>, CommandError>> reset_game_dir(
    std::shared_ptr<CoreState> state);

}  // namespace qh_core
