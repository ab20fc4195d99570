// The one-time clean-up after the 1.x launcher, run once per process on the
// blocking pool when the main window is first shown: records in
// "launcher-state.json" when 1.x data was first found, and removes update
// leftovers from the temporary folder.
//
//   qh_core::migration::migrate_from_1x(paths);   // logs its own failures
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <qh_core/events.hpp>
#include <qh_paths/app_paths.hpp>

namespace qh_core::migration {

struct LauncherState {
  std::uint32_t schema = 1;
  std::optional<std::string> migratedFrom1xAt{};
  std::string chromiumCleanup = "pending";

  friend bool operator==(const LauncherState&, const LauncherState&) = default;
};

// The state from the file's bytes (a leading byte-order mark skipped); none
// when they are not a valid state.
[[nodiscard]] std::optional<LauncherState> read_launcher_state(std::string_view bytes);
// The file's text: pretty, two-space members, no final line end.
[[nodiscard]] std::string write_launcher_state(const LauncherState& state);

// Whether a temporary-folder entry is a leftover of a launcher update.
[[nodiscard]] bool is_leftover_name(std::string_view name);

// Removes the entry (a folder with its content, a file or a link as itself,
// never following a link) when the launcher's user owns it; logs the outcome.
void remove_leftover(const std::filesystem::path& path);

// The whole run; `now_text` is the UTC time recorded when 1.x data is found
// (default: now, "%Y-%m-%dT%H:%M:%S%.3fZ").
void migrate_from_1x(const qh_paths::node::AppPaths& paths, std::optional<std::string> now_text = std::nullopt);

// The interface's window-state report: the first report of Active (main window
// shown and active) starts migrate_from_1x with a copy of the folders on the
// blocking pool of `executor`, once per `flag` (the process-wide one by
// default); nobody waits for it. Gives whether this call started it.
bool start_once_on_window_state(const asio::any_io_executor& executor, const qh_paths::node::AppPaths& paths,
                                WindowState window_state, std::atomic<bool>& flag);
bool start_once_on_window_state(const asio::any_io_executor& executor, const qh_paths::node::AppPaths& paths,
                                WindowState window_state);

}  // namespace qh_core::migration
