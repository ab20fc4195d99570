#include <qh_core/uninstall.hpp>

#include <sys/stat.h>

#include <cerrno>

#include <asio/this_coro.hpp>
#include <fmt/format.h>
#include <qh_core/core_state.hpp>
#include <qh_core/events.hpp>
#include <qh_core/folders.hpp>
#include <qh_core/game_dir.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/text.hpp>
#include <qh_platform/io_error.hpp>
#include <qh_rt/task.hpp>
#include <qh_rt/time.hpp>

namespace qh_core {

namespace fs = std::filesystem;
using qh_paths::node::path_to_text;

namespace {

// Sleeps, then tells the interface to quit. The state comes as a parameter:
// a capturing coroutine lambda must not be spawned.
asio::awaitable<void> quit_after(std::shared_ptr<CoreState> state, std::chrono::milliseconds delay) {
  co_await qh_rt::sleep(delay);
  emit_event(*state, CoreEvent::Window{WindowCommand::Quit});
}

std::string joined(const std::vector<std::string>& labels) {
  if (labels.empty()) return "nothing";
  return fmt::format("{}", fmt::join(labels, ", "));
}

}  // namespace

std::string_view to_string(UninstallMode mode) noexcept {
  return mode == UninstallMode::KeepSettings ? "keep-settings" : "all";
}

void remove_uninstall_target(const fs::path& path, std::string_view label, std::vector<std::string>& removed) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if (const auto ec = qh_platform::uninstall::remove_tree(path); ec) {
    const auto error = ec.category() == std::system_category() || ec.category() == std::generic_category()
                           ? qh_platform::IoError::from_errno(ec.value())
                           : qh_platform::IoError::other(ec.message());
    qh_log::error("[IPC] Failed to remove {} ({}): {}", path_to_text(path), label, error.to_string());
    return;
  }
  removed.emplace_back(label);
}

asio::awaitable<void> uninstall_command(std::shared_ptr<CoreState> state, UninstallMode mode,
                                        UninstallOptions options) {
  qh_log::warn("[IPC] Uninstall requested, mode={}", to_string(mode));
  std::vector<std::string> removed;

  state->uninstalling.store(true);
  remove_uninstall_target(state->paths.home_dir, "game-home", removed);

  if (auto custom = game_dir_override(*state)) {
    const auto allowed = folders::validate_game_dir(custom->native(), folders::system_folders(),
                                                    folders::user_data_folders());
    if (allowed) remove_uninstall_target(*custom, "custom-game-dir", removed);
  }

  if (mode == UninstallMode::All) {
    std::vector<fs::path> deferred;
    if (!state->paths.data_dir.empty()) deferred.push_back(state->paths.data_dir);
    auto scheduled =
        qh_platform::uninstall::schedule_detached_delete(deferred, state->paths.temp_dir, options.schedule);
    if (!scheduled)
      qh_log::error("[IPC] Failed to schedule deferred delete: {}", scheduled.error().to_string());
  }

  if (options.uninstaller_dir)
    qh_platform::uninstall::launch_uninstaller(*options.uninstaller_dir);
  else
    qh_platform::uninstall::launch_uninstaller();

  qh_log::warn("[IPC] Uninstall done (removed: {}), quitting", joined(removed));

  const auto executor = co_await asio::this_coro::executor;
  qh_rt::spawn(executor, quit_after(state, options.quit_delay)).detach();
  co_return;
}

}  // namespace qh_core
