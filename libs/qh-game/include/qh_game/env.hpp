// The surroundings of the game process: a writable temporary folder and the
// environment it receives.
//
//   auto tmp = probe_temp_dir(system_temp_dir(env), home);   // nothing, or home/tmp
//   auto game_env = game_environment(env, *tmp, /*gpu_preference=*/2);
//   // the launcher's variables (AppImage traces removed), TMPDIR/TEMP/TMP for
//   // the fallback, the GPU selection variables, and a UTF-8 locale
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include <qh_game/error.hpp>
#include <qh_platform/process.hpp>

namespace qh_game::env {

using qh_platform::process::EnvList;

// The system temporary folder: TMPDIR when set and not empty, else /tmp.
[[nodiscard]] std::filesystem::path system_temp_dir(const EnvList& env);

// Creates (O_EXCL, never through a link) and deletes a probe file in
// system_tmp. When that fails the fallback home_dir/tmp is created if needed
// (a WARN line names it) and given; Io ("mkdir") when it cannot be created.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, GameError> probe_temp_dir(
    const std::filesystem::path& system_tmp, const std::filesystem::path& home_dir);

// The game's whole environment: the launcher's (without the AppImage's own
// entries when it runs from one), TMPDIR, TEMP and TMP set to the fallback
// folder when there is one, then the variables of the GPU preference (0
// system default, 1 integrated, else discrete), each logged; and LC_ALL=C.UTF-8
// when the locale that decides the character set (LC_ALL, else LC_CTYPE, else
// LANG) is not a UTF-8 one, so that the JVM reads Cyrillic arguments right.
[[nodiscard]] EnvList game_environment(EnvList launcher_env,
                                       const std::optional<std::filesystem::path>& tmpdir_override,
                                       std::uint8_t gpu_preference);

}  // namespace qh_game::env
