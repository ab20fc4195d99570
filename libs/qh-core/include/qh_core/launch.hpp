// The launch's side of the core: game errors as command errors, and the start
// of the game controller over the core's state.
//
//   auto r = co_await qh_core::launch::start_game(state, request);   // CommandError on failure
//   describe_game_error(GameError{GameError::AlreadyRunning{}})
//     -> {message "Игра уже запущена", display "Игра уже запущена", kind AlreadyRunning}
//   fs_error_hint(enospc_error) -> "Недостаточно места на диске"
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <qh_core/command_error.hpp>
#include <qh_game/controller.hpp>
#include <qh_game/error.hpp>
#include <qh_paths/fs_error.hpp>

namespace qh_core {
struct CoreState;
}

namespace qh_core::launch {

// The kind of a file error: NoSpace (ENOSPC), AccessDenied (EPERM),
// NotFound with the path (ENOENT), else Internal.
[[nodiscard]] ErrorKind fs_error_code(const qh_paths::node::FsError& error);

// The player's hint for a file error, when there is one.
[[nodiscard]] std::optional<std::string> fs_error_hint(const qh_paths::node::FsError& error);

// The command error the interface shows for a failed game start.
[[nodiscard]] CommandError describe_game_error(const qh_game::GameError& error);

// What the controller start takes from the core: the folders, the Java and
// GPU caches, the core's game-event sink and the default server address.
[[nodiscard]] qh_game::controller::StartContext start_context(const std::shared_ptr<CoreState>& state);

// Starts the game through the core's controller; a failure as the command
// error of describe_game_error.
[[nodiscard]] asio::awaitable<std::expected<void, CommandError>> start_game(
    std::shared_ptr<CoreState> state, qh_game::controller::StartRequest request);

}  // namespace qh_core::launch
