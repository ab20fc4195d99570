// Uninstalling from the interface's dialog: the home folder and a custom game
// folder go at once, the data folder (settings, logs) after the launcher has
// ended (mode "all" only), the uninstaller program is started, and 900 ms
// later the interface is told to quit.
//
//   // on the core's runtime:
//   co_await qh_core::uninstall_command(state, qh_core::UninstallMode::All);
//   // WARN "[IPC] Uninstall done (removed: game-home, custom-game-dir), quitting"
//   // ... 900 ms later every subscriber gets CoreEvent::Window{WindowCommand::Quit}
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <qh_core/uninstall_mode.hpp>
#include <qh_platform/uninstall.hpp>

namespace qh_core {

struct CoreState;

struct UninstallOptions {
  // Declared, so that the type is no aggregate: g++ 12 destroys an aggregate
  // temporary made inside a co_await twice, as the defaulted parameter below is
  // when a coroutine leaves it out.
  UninstallOptions() = default;

  // Between the end of the command and the Quit event.
  std::chrono::milliseconds quit_delay{900};
  // How the deferred delete of the data folder is started.
  qh_platform::uninstall::ScheduleOptions schedule{};
  // Where the uninstaller program is looked for; nothing: the executable's folder.
  std::optional<std::filesystem::path> uninstaller_dir{};
};

// Runs the whole uninstall on the calling worker (its file removals and
// process starts block it) and starts the Quit task on the same runtime; ends
// before the quit delay has passed. Every failure is logged and skipped.
asio::awaitable<void> uninstall_command(std::shared_ptr<CoreState> state, UninstallMode mode,
                                        UninstallOptions options = {});

// Removes the folder with everything in it when it exists (links inside are
// deleted, never followed) and appends the label to `removed`; a failure is
// logged at ERROR and the label is not recorded. A missing folder does nothing.
void remove_uninstall_target(const std::filesystem::path& path, std::string_view label,
                             std::vector<std::string>& removed);

}  // namespace qh_core
