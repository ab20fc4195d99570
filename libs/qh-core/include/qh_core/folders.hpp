// Which folders may become the game folder. The game folder may lie inside the
// home folder or the user's configuration and data folders, but may be none of
// the listed folders itself, may not contain one of them, and may not lie
// inside a system folder (/usr, /etc, /var, ...). The root is refused too.
//
//   auto ok = qh_core::folders::validate_game_dir("/home/anna/Games/QH",
//                                                 qh_core::folders::system_folders(),
//                                                 qh_core::folders::user_data_folders());
//   // ok.has_value(); "/usr/games" -> error "Недопустимая директория: /usr"
//
// The lists are built from the environment at each call (nothing is cached):
// HOME, XDG_CONFIG_HOME (default ~/.config) and XDG_DATA_HOME (default
// ~/.local/share); a relative XDG value is ignored as the XDG rules say.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qh_paths/app_paths.hpp>

namespace qh_core::folders {

// HOME's value; nothing when it is unset or empty.
[[nodiscard]] std::optional<std::filesystem::path> user_home_dir(const qh_paths::node::PathEnvironment& env);
[[nodiscard]] std::optional<std::filesystem::path> user_home_dir();

// The home folder, the system folders (/bin /boot /dev /etc /lib /lib64 /opt
// /proc /run /sbin /sys /usr /var), then the configuration and data folders.
[[nodiscard]] std::vector<std::filesystem::path> system_folders(const qh_paths::node::PathEnvironment& env);
[[nodiscard]] std::vector<std::filesystem::path> system_folders();

// The folders a game folder may lie inside: home, configuration, data.
[[nodiscard]] std::vector<std::filesystem::path> user_data_folders(const qh_paths::node::PathEnvironment& env);
[[nodiscard]] std::vector<std::filesystem::path> user_data_folders();

// The comparison key of a path: resolved against the working folder ("." and
// ".." removed), as text, trailing "/" removed. Linux names are case-sensitive,
// so the case is kept.
[[nodiscard]] std::string normalize_for_compare(const std::filesystem::path& path);

// True when key a lies strictly inside key b ("/games/qh" in "/games", not "/games2").
[[nodiscard]] bool is_strictly_inside(std::string_view a, std::string_view b);

// Success, or the refusal text for the player.
[[nodiscard]] std::expected<void, std::string> validate_game_dir(std::string_view folder,
                                                               const std::vector<std::filesystem::path>& system,
                                                               const std::vector<std::filesystem::path>& user_data);

}  // namespace qh_core::folders
