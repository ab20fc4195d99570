/*
 * Turns the environment into the launcher's working directories by plain path building. The home
 * folder is settled first, from HOME or else the account entry, and serves as fallback for both
 * XDG lookups; the other folders hang below those two results, except the temporary one, which
 * depends on TMPDIR alone. Lookups go through the callbacks of PathEnvironment, so the same rules
 * run on real or substituted input.
 */
#include <qh_paths/app_paths.hpp>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qh_paths::node {
namespace {

// A variable that is set, not empty.
std::optional<std::string> non_empty(const PathEnvironment& env, std::string_view name) {
  // Calling an empty std::function would throw, so a missing callback counts as an unset variable.
  if (!env.var) return std::nullopt;
  auto value = env.var(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// An XDG base folder: the variable when it holds an absolute path (the base
// directory rules ignore relative values), else the fallback under the home folder.
std::optional<std::filesystem::path> xdg_base(const PathEnvironment& env, std::string_view name,
                                              std::string_view home_relative,
                                              const std::optional<std::string>& home) {
  // front() is valid here because non_empty has already turned an empty value into nothing.
  if (auto value = non_empty(env, name); value && value->front() == '/') {
    return std::filesystem::path(*value);
  }
  // Home matters only at this point: with both XDG variables absolute, resolution succeeds without
  // one.
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / home_relative;
}

}  // namespace

std::string AppPathsError::to_string() const {
  return "Не удалось определить каталог пользователя";
}

PathEnvironment PathEnvironment::system() {
  PathEnvironment env;
  env.var = [](std::string_view name) -> std::optional<std::string> {
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  env.account_home = []() -> std::optional<std::string> {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    for (;;) {
      passwd entry{};
      passwd* found = nullptr;
      const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
      // ERANGE means the entry did not fit. The buffer doubles, 16384 to 32768 and so on, until it
      // holds at least 1 MiB; a further ERANGE then ends below as no home.
      if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
        buffer.resize(buffer.size() * 2);
        continue;
      }
      if (rc != 0 || found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] == '\0') {
        return std::nullopt;
      }
      return std::string(entry.pw_dir);
    }
  };
  return env;
}

std::filesystem::path system_temp_dir(const PathEnvironment& env) {
  std::string text = non_empty(env, "TMPDIR").value_or("/tmp");
  // "/var/tmp/" becomes "/var/tmp", while the size test keeps "/" from becoming empty.
  if (text.size() >= 2 && text.back() == '/') text.pop_back();
  return text;
}

std::filesystem::path system_temp_dir() { return system_temp_dir(PathEnvironment::system()); }

std::expected<AppPaths, AppPathsError> AppPaths::resolve() {
  return resolve(PathEnvironment::system());
}

std::expected<AppPaths, AppPathsError> AppPaths::resolve(const PathEnvironment& env) {
  std::optional<std::string> home = non_empty(env, "HOME");
  if (!home && env.account_home) {
    home = env.account_home();
    // An empty home would make the fallbacks relative paths such as ".config", so it counts as
    // none.
    if (home && home->empty()) home.reset();
  }
  auto config = xdg_base(env, "XDG_CONFIG_HOME", ".config", home);
  auto data = xdg_base(env, "XDG_DATA_HOME", ".local/share", home);
  if (!config || !data) return std::unexpected(AppPathsError{});

  AppPaths paths;
  paths.data_dir = *config / "Quendarholm Launcher";
  paths.home_dir = *data / "Quendarholm";
  paths.game_dir = paths.home_dir / "game";
  paths.logs_dir = paths.data_dir / "logs";
  paths.temp_dir = system_temp_dir(env);
  return paths;
}

}  // namespace qh_paths::node
