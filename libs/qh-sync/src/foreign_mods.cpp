/*
 * Clears out the entries of the mods folder that foreign_entries reports, and does so only while
 * pipeline::start_command_missing holds for the home folder. The step hands the removal to
 * run_blocking as a closure and joins it, then returns success whatever the removal did.
 */
#include "qh_sync/foreign_mods.hpp"

#include <system_error>

#include <asio/this_coro.hpp>

#include "qh_log/log.hpp"
#include "qh_rt/blocking.hpp"
#include "qh_sync/markers.hpp"
#include "qh_sync/run.hpp"

namespace qh_sync::foreign_mods {

namespace fs = std::filesystem;

void remove_foreign_mods(const fs::path& home_dir, const fs::path& game_dir, const ProgressCallback& progress) {
  if (!pipeline::start_command_missing(home_dir)) return;
  const fs::path mods = game_dir / "mods";
  const std::vector<std::string> names = foreign_entries(mods);
  if (names.empty()) return;
  if (progress) progress(SyncProgress("Очистка папки mods от сторонних файлов...", SyncPhase::CheckingFiles, 1));
  for (const auto& name : names) {
    const fs::path path = mods / name;
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to a folder goes to fs::remove and loses
    // only the link, never the folder behind it.
    const bool link = fs::is_symlink(fs::symlink_status(path, ec));
    if (!link && fs::is_directory(fs::status(path, ec))) {
      fs::remove_all(path, ec);
    } else {
      ec.clear();
      fs::remove(path, ec);
    }
    // One entry that cannot be removed is logged and the loop goes on to the next.
    if (ec) qh_log::error("[IPC] Failed to remove foreign mod {}: {}", name, ec.message());
  }
}

asio::awaitable<std::expected<void, SyncError>> foreign_mods_step(pipeline::RunState& run) {
  const auto& session = run.session();
  // The closure owns copies of the paths and the callback, so it needs nothing from the session
  // while it runs.
  auto cleanup = [home = session->home_dir, game = session->game_dir, progress = session->progress] {
    remove_foreign_mods(home, game, progress);
  };
  const auto executor = co_await asio::this_coro::executor;
  auto task = qh_rt::spawn(executor, qh_rt::run_blocking(std::move(cleanup)));
  (void)co_await task.join();  // a failed cleanup never stops the run
  co_return std::expected<void, SyncError>{};
}

}  // namespace qh_sync::foreign_mods
