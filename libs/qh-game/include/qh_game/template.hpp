// The start-command template: its preparation, the placeholder values, the
// player identity and the expansion into the game's argument list.
//
//   auto prepared = prepare_template(tmpl, /*auto_connect=*/true, "mc.example.org:25565", kDefault);
//   auto values = placeholder_values({.home_dir = home, ..., .server_address = prepared.server_address});
//   auto args = expand_template(prepared.text, values);
//   // "java -cp ${classpath} Main --username ${auth_player_name}"
//   //   -> {"-cp", "<classpath>", "Main", "--username", "Steve"}
//
// Placeholders are "${name}"; a name not among the values stops the launch
// (MissingPlaceholder), and so does an argument with a dangerous JVM prefix
// (BlockedJvmArg).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qh_game/error.hpp>


namespace qh_game::tmpl {

// Removes the first occurrence of pattern from text (byte-wise); an absent or
// empty pattern leaves the text unchanged.
void remove_first(std::string& text, std::string_view pattern);

// True for "host" or "host:port": a host of 1 to 253 ASCII letters, digits,
// "-" or ".", a port of 1 to 5 ASCII digits.
[[nodiscard]] bool is_valid_server_address(std::string_view address);

struct PreparedTemplate {
  std::string text;            // the template without the unused quick-play pairs
  std::string server_address;  // the address to join (the default when the given one is unusable)
};

// Drops the quick-play path, single-player and Realms pairs, the multiplayer
// pair when auto-connect is off or the given address is invalid, and picks
// the server address (logging as the launch log expects).
[[nodiscard]] PreparedTemplate prepare_template(std::string_view template_text, bool auto_connect,
                                                std::string_view server_address,
                                                std::string_view default_server_address);

// auth_uuid, auth_access_token and user_type of the command line.
struct PlayerIdentity {
  std::string uuid;
  std::string access_token;
  std::string user_type;
  friend bool operator==(const PlayerIdentity&, const PlayerIdentity&) = default;
};

// Offline ("OfflinePlayer:" UUID, token "0", "legacy") without an access
// token; with one, the profile id as it came (else the "MicrosoftPlayer:"
// UUID), the token and "msa".
[[nodiscard]] PlayerIdentity select_identity(std::string_view player_name,
                                             const std::optional<std::string>& access_token,
                                             const std::optional<std::string>& profile_id);

// Placeholder name and value, in insertion order.
using PlaceholderValues = std::vector<std::pair<std::string, std::string>>;

struct PlaceholderInputs {
  std::filesystem::path home_dir{};
  std::filesystem::path game_dir{};
  std::string classpath{};
  std::string player_name{};
  std::optional<std::string> version_id{};
  std::optional<std::string> asset_index{};
  PlayerIdentity identity{};
  std::string server_address{};
};

// The 21 values in their fixed order; logs the names whose value holds a space.
[[nodiscard]] PlaceholderValues placeholder_values(const PlaceholderInputs& in);

// Drops a leading program name ("javaw.exe", "java.exe", "javaw", "java",
// any ASCII case, followed by white space), fills the placeholders (values
// with a space quoted outside quoted regions), splits at spaces outside
// double quotes and refuses dangerous JVM arguments.
[[nodiscard]] std::expected<std::vector<std::string>, GameError> expand_template(
    std::string_view prepared_template, const PlaceholderValues& values);

}  // namespace qh_game::tmpl
