// The five directories the launcher works in, resolved once at start.
//
//   auto paths = qh_paths::node::AppPaths::resolve();
//   // data_dir  ~/.config/Quendarholm Launcher      (settings, state files, logs)
//   // home_dir  ~/.local/share/Quendarholm          (hash cache, accounts, game files)
//   // game_dir  home_dir/game, logs_dir data_dir/logs, temp_dir $TMPDIR or /tmp
//
// Resolution reads the environment (and the password database when HOME is
// missing) only; it creates no folder. Tests pass their own PathEnvironment.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qh_paths::node {

// The single failure of resolution: no home folder could be found.
struct AppPathsError {
  [[nodiscard]] std::string to_string() const;  // "Не удалось определить каталог пользователя"
};

// Where resolution reads its inputs. system() reads the process environment
// and the password database entry of the effective user.
struct PathEnvironment {
  // The value of an environment variable, or nothing when it is unset.
  std::function<std::optional<std::string>(std::string_view name)> var;
  // The home folder of the current account from the password database.
  std::function<std::optional<std::string>()> account_home;

  [[nodiscard]] static PathEnvironment system();
};

struct AppPaths {
  std::filesystem::path data_dir;
  std::filesystem::path home_dir;
  std::filesystem::path game_dir;
  std::filesystem::path logs_dir;
  std::filesystem::path temp_dir;

  // Resolves against the real environment.
  [[nodiscard]] static std::expected<AppPaths, AppPathsError> resolve();
  [[nodiscard]] static std::expected<AppPaths, AppPathsError> resolve(const PathEnvironment& env);

  friend bool operator==(const AppPaths&, const AppPaths&) = default;
};

// The system temporary folder: TMPDIR when set and not empty, else "/tmp";
// one trailing "/" is removed unless the text is the root itself. The game
// start evaluates this afresh; AppPaths::temp_dir holds the value at start.
[[nodiscard]] std::filesystem::path system_temp_dir(const PathEnvironment& env);
[[nodiscard]] std::filesystem::path system_temp_dir();

}  // namespace qh_paths::node
