// The signed start command: the online half of a launch before the player's
// account is looked at. The game files are synchronised while the command is
// fetched, its signature is checked, this system's template chosen and kept
// in home/.start_command for later offline starts.
//
//   auto text = co_await qh_core::launch::prepare_launch(state, context);   // template or CommandError
//   auto chosen = qh_core::launch::verified_template(answer);                // {"linux": ..., "signature": ...}
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>
#include <qh_core/command_error.hpp>
#include <qh_core/launch.hpp>
#include <qh_net/api.hpp>
#include <qh_sync/error.hpp>

namespace qh_core::launch {

inline constexpr std::string_view kStartCommandFile = ".start_command";

// GET "/meta/start" through the client that follows redirects, under the bounds.
[[nodiscard]] asio::awaitable<std::expected<nlohmann::ordered_json, qh_net::api::ApiError>> fetch_start_command(
    qh_net::api::ApiContext api, qh_net::api::RequestBounds bounds);

// The template of a verified answer: the signature over the canonical text
// without "signature", then "linux" when it is a non-empty text, else
// "windows", else NoOsVariant. An answer that is not an object counts as {}.
[[nodiscard]] std::expected<std::string, CommandError> verified_template(const nlohmann::ordered_json& answer);

// The command error of a failed synchronisation.
[[nodiscard]] CommandError sync_error_command(const qh_sync::SyncError& error);

// Replaces home/.start_command with the text (atomically); a failure is
// logged and otherwise ignored.
void save_start_command(const std::filesystem::path& home_dir, std::string_view text);

// Synchronises, fetches and checks the start command, saves it and the file-hash
// cache; the chosen template.
[[nodiscard]] asio::awaitable<std::expected<std::string, CommandError>> prepare_launch(
    std::shared_ptr<CoreState> state, const LaunchContext& context);

}  // namespace qh_core::launch
