#include <qh_game/env.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <qh_base/ascii.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/files.hpp>
#include <qh_paths/text.hpp>
#include <qh_platform/appimage_env.hpp>

namespace qh_game::env {
namespace fs = std::filesystem;

namespace {

void set(EnvList& env, std::string_view name, std::string value) {
  for (auto& [key, old] : env) {
    if (key == name) {
      old = std::move(value);
      return;
    }
  }
  env.emplace_back(std::string(name), std::move(value));
}

// Creates, writes and deletes a file of a name nobody else uses (the time in
// milliseconds, then the process and a counter); a file that stays counts
// against the folder.
bool temp_dir_works(const fs::path& dir) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const fs::path probe = dir / qh_paths::node::unique_file_name(fmt::format(".launcher-tmp-test-{}-", millis));
  return qh_paths::node::probe_writable(probe, "test", qh_paths::node::ProbeRemoval::Required).has_value();
}

// The locale's character set names UTF-8 ("ru_RU.UTF-8", "C.utf8", "en_US.UTF-8@euro").
bool names_utf8(std::string_view locale) {
  const auto dot = locale.find('.');
  if (dot == std::string_view::npos) return false;
  std::string codeset(locale.substr(dot + 1, locale.find('@', dot) - dot - 1));
  std::erase(codeset, '-');
  return qh_base::iequals(codeset, "utf8");
}

// The value that decides the character set: LC_ALL, else LC_CTYPE, else LANG
// (the first one set and not empty); empty means the C locale.
std::string_view ctype_locale(const EnvList& env) {
  for (std::string_view name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    for (const auto& [key, value] : env) {
      if (key == name && !value.empty()) return value;
    }
  }
  return {};
}

}  // namespace

fs::path system_temp_dir(const EnvList& env) {
  for (const auto& [name, value] : env) {
    if (name == "TMPDIR" && !value.empty()) return value;
  }
  return "/tmp";
}

std::expected<std::optional<fs::path>, GameError> probe_temp_dir(const fs::path& system_tmp, const fs::path& home_dir) {
  if (temp_dir_works(system_tmp)) return std::optional<fs::path>{};
  const fs::path fallback = home_dir / "tmp";
  std::error_code ec;
  if (!fs::exists(fallback, ec)) {
    fs::create_directories(fallback, ec);
    if (ec) return std::unexpected(GameError{qh_paths::node::FsError("mkdir", fallback, ec)});
  }
  qh_log::warn("[GameController] System TEMP is not writable, using fallback tmpdir: {}",
               qh_paths::node::path_to_text(fallback));
  return std::optional<fs::path>{fallback};
}

EnvList game_environment(EnvList launcher_env, const std::optional<fs::path>& tmpdir_override,
                         std::uint8_t gpu_preference) {
  EnvList env = qh_platform::process::is_appimage_environment(launcher_env)
                    ? qh_platform::process::without_appimage_entries(std::move(launcher_env))
                    : std::move(launcher_env);
  if (tmpdir_override) {
    const std::string dir = qh_paths::node::path_to_text(*tmpdir_override);
    set(env, "TMPDIR", dir);
    set(env, "TEMP", dir);
    set(env, "TMP", dir);
  }
  if (gpu_preference == 0) {
    qh_log::info("[GameController] GPU preference: system default");
  } else if (gpu_preference == 1) {
    qh_log::info("[GameController] GPU preference: integrated (power saving)");
    set(env, "DXGI_GPU_PREFERENCE", "1");
    set(env, "DRI_PRIME", "0");
  } else {
    qh_log::info("[GameController] GPU preference: discrete (high performance)");
    set(env, "DXGI_GPU_PREFERENCE", "2");
    set(env, "__NV_PRIME_RENDER_OFFLOAD", "1");
    set(env, "__GLX_VENDOR_LIBRARY_NAME", "nvidia");
    set(env, "DRI_PRIME", "1");
  }
  // The JVM decodes its arguments (the player's name, the server's texts) in
  // the locale's character set; without a UTF-8 one Cyrillic becomes U+FFFD.
  if (!names_utf8(ctype_locale(env))) {
    qh_log::info("[GameController] No UTF-8 locale in the environment, the game gets LC_ALL=C.UTF-8");
    set(env, "LC_ALL", "C.UTF-8");
  }
  return env;
}

}  // namespace qh_game::env
