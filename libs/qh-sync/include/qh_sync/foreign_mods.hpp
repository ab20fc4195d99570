// Before the first launch (no ".start_command" in the home folder yet), the mods
// folder is emptied of everything the launcher did not put there: every direct entry
// whose name starts neither with "." nor with "qh_" (case-sensitive).
//
//   qh_sync::foreign_mods::remove_foreign_mods(home, game, session->progress);  // blocking
#pragma once

#include <expected>
#include <filesystem>

#include <asio/awaitable.hpp>

#include "qh_sync/error.hpp"
#include "qh_sync/progress.hpp"

namespace qh_sync::pipeline {
struct RunState;
}  // namespace qh_sync::pipeline

namespace qh_sync::foreign_mods {

// Blocking; never fails. Reports "Очистка папки mods от сторонних файлов..." once when
// there is anything to remove. A folder is removed with its content, a link as a link;
// a failed removal is an ERROR line and the next name is handled.
void remove_foreign_mods(const std::filesystem::path& home_dir, const std::filesystem::path& game_dir,
                         const ProgressCallback& progress);

// The step as the run calls it: the cleanup on the blocking pool; its outcome, even an
// abnormal end, is passed over.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> foreign_mods_step(pipeline::RunState& run);

}  // namespace qh_sync::foreign_mods
