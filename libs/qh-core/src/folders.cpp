#include <qh_core/folders.hpp>

#include <algorithm>
#include <array>

#include <qh_base/ascii.hpp>
#include <qh_paths/path_rules.hpp>
#include <qh_paths/text.hpp>

namespace qh_core::folders {

namespace fs = std::filesystem;
using qh_paths::node::PathEnvironment;

namespace {

constexpr std::array<std::string_view, 13> kSystemFolders = {
    "/bin", "/boot", "/dev", "/etc", "/lib", "/lib64", "/opt", "/proc", "/run", "/sbin", "/sys", "/usr", "/var",
};

// An XDG base folder: the variable when it holds an absolute path, else the
// default under the home folder.
std::optional<fs::path> xdg_dir(const PathEnvironment& env, std::string_view name, std::string_view fallback) {
  if (auto value = env.var(name); value && !value->empty() && value->front() == '/') return fs::path(*value);
  if (auto home = user_home_dir(env)) return *home / fallback;
  return std::nullopt;
}


}  // namespace

std::optional<fs::path> user_home_dir(const PathEnvironment& env) {
  auto home = env.var("HOME");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home);
}

std::optional<fs::path> user_home_dir() { return user_home_dir(PathEnvironment::system()); }

std::vector<fs::path> system_folders(const PathEnvironment& env) {
  std::vector<fs::path> list;
  if (auto home = user_home_dir(env)) list.push_back(*home);
  for (auto dir : kSystemFolders) list.emplace_back(dir);
  if (auto config = xdg_dir(env, "XDG_CONFIG_HOME", ".config")) list.push_back(*config);
  if (auto data = xdg_dir(env, "XDG_DATA_HOME", ".local/share")) list.push_back(*data);
  return list;
}

std::vector<fs::path> system_folders() { return system_folders(PathEnvironment::system()); }

std::vector<fs::path> user_data_folders(const PathEnvironment& env) {
  std::vector<fs::path> list;
  if (auto home = user_home_dir(env)) list.push_back(*home);
  if (auto config = xdg_dir(env, "XDG_CONFIG_HOME", ".config")) list.push_back(*config);
  if (auto data = xdg_dir(env, "XDG_DATA_HOME", ".local/share")) list.push_back(*data);
  return list;
}

std::vector<fs::path> user_data_folders() { return user_data_folders(PathEnvironment::system()); }

std::string normalize_for_compare(const fs::path& path) {
  std::string key = qh_paths::node::path_to_text(qh_paths::node::resolve_from_cwd(path));
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

bool is_strictly_inside(std::string_view a, std::string_view b) {
  if (b.empty()) return a.starts_with('/');
  return a.size() > b.size() && a.starts_with(b) && a[b.size()] == '/';
}

std::expected<void, std::string> validate_game_dir(std::string_view folder, const std::vector<fs::path>& system,
                                                   const std::vector<fs::path>& user_data) {
  const auto first = std::find_if_not(folder.begin(), folder.end(), [](char c) { return qh_base::is_ascii_space(c); });
  if (first == folder.end()) return std::unexpected(std::string("Пустой путь к папке игры"));
  if (!folder.starts_with('/')) return std::unexpected(std::string("Путь к папке игры должен быть абсолютным"));

  const fs::path path{std::string(folder)};
  if (qh_paths::node::resolve_from_cwd(path) == fs::path("/"))
    return std::unexpected(std::string("Нельзя использовать корень диска в качестве папки игры"));

  const std::string key = normalize_for_compare(path);
  for (const auto& entry : system) {
    const std::string s = normalize_for_compare(entry);
    const std::string shown = qh_paths::node::path_to_text(entry);
    if (s == key) return std::unexpected("Недопустимая директория: " + shown);
    if (is_strictly_inside(s, key)) return std::unexpected("Директория содержит системные файлы: " + shown);
    if (is_strictly_inside(key, s)) {
      const bool user_folder = std::any_of(user_data.begin(), user_data.end(),
                                           [&](const fs::path& u) { return normalize_for_compare(u) == s; });
      if (!user_folder) return std::unexpected("Недопустимая директория: " + shown);
    }
  }
  return {};
}

}  // namespace qh_core::folders
