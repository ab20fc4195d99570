/*
 * Filters an environment list in one pass that keeps the order of what remains. The loader and
 * module variables go in every case; the mount variables and the matching list entries go only
 * when the list itself carries a non-empty APPDIR. The process's own environment is neither read
 * nor changed.
 */
#include <qh_platform/appimage_env.hpp>

#include <algorithm>
#include <array>
#include <string_view>

namespace qh_platform::process {
namespace {

const std::string* find(const EnvList& env, std::string_view name) {
  for (const auto& [key, value] : env) {
    if (key == name) return &value;
  }
  return nullptr;
}

// The ":"-separated list without the entries that begin with prefix.
std::string without_entries_under(std::string_view list, std::string_view prefix) {
  std::string out;
  bool first = true;
  std::size_t start = 0;
  for (;;) {
    const auto colon = list.find(':', start);
    const auto entry = list.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (!entry.starts_with(prefix)) {
      // The separator depends on first, not on out being empty, so empty entries survive: with
      // prefix "/m", "/m/bin::/usr/bin" becomes ":/usr/bin".
      if (!first) out += ':';
      out.append(entry);
      first = false;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

}  // namespace

EnvList without_appimage_entries(EnvList env) {
  static constexpr std::array<std::string_view, 9> kAlways = {
      "LD_LIBRARY_PATH", "LD_PRELOAD", "GDK_PIXBUF_MODULE_FILE", "GIO_MODULE_DIR", "GSETTINGS_SCHEMA_DIR",
      "QT_PLUGIN_PATH",  "PYTHONHOME", "PYTHONPATH",             "PERLLIB"};
  static constexpr std::array<std::string_view, 4> kMountVariables = {"OWD", "ARGV0", "APPDIR", "APPIMAGE"};

  const std::string* appdir_value = find(env, "APPDIR");
  const std::string appdir = appdir_value ? *appdir_value : std::string();
  EnvList out;
  out.reserve(env.size());
  for (auto& [name, value] : env) {
    if (std::find(kAlways.begin(), kAlways.end(), name) != kAlways.end()) continue;
    // Every entry begins with an empty prefix, so without this check an empty APPDIR would clear
    // PATH and XDG_DATA_DIRS.
    if (!appdir.empty()) {
      if (std::find(kMountVariables.begin(), kMountVariables.end(), name) != kMountVariables.end()) continue;
      if (name == "PATH" || name == "XDG_DATA_DIRS") value = without_entries_under(value, appdir);
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

bool is_appimage_environment(const EnvList& env) {
  for (const auto* name : {"APPIMAGE", "APPDIR"}) {
    // A variable that is present but empty counts as unset.
    if (const auto* value = find(env, name); value && !value->empty()) return true;
  }
  return false;
}

}  // namespace qh_platform::process
