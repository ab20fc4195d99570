/*
 * Brings the override sections of the game folder up to date, with single downloads when few files
 * changed and with section archives when many did. sync_overrides clears leftovers, looks at the
 * folder, sets the pending mark for a full installation and then runs apply_first. If that fails
 * for a reason other than cancellation, the archives are tried as a fallback. The order matters:
 * the mods folder is looked at before a download can create it, and the mark goes away only after
 * the sections have been applied.
 */
#include <set>
#include <system_error>
#include <utility>

#include "leftovers.hpp"
#include "marker_file.hpp"
#include "step_support.hpp"
#include "qh_base/try.hpp"
#include "qh_log/log.hpp"
#include "qh_security/safe_name.hpp"
#include "qh_rt/blocking.hpp"
#include "qh_sync/markers.hpp"
#include "qh_sync/overrides_step.hpp"
#include "qh_sync/parallel.hpp"
#include "qh_sync/run.hpp"

namespace qh_sync::overrides {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDownloadLimit = 4;

// Follows links. When the status cannot be read, exists sees an unknown type and gives false, so
// an unreadable folder counts as missing.
bool folder_missing(const fs::path& path) {
  std::error_code ec;
  return !fs::exists(fs::status(path, ec));
}

// What an earlier step cut off left: the section archives in the home, the backup's
// temporaries, and unpack temporaries beside the section files.
void remove_leftovers(const fs::path& home_dir, const fs::path& game_dir, const FileSection* other) {
  detail::remove_own_files(home_dir, [](std::string_view name) {
    return name == "mods.zip" || name == "resourcepacks.zip" || name == "config.zip" || name == "other.zip" ||
           detail::is_backup_temp(name);
  });
  for (const char* section : {"mods", "resourcepacks", "config"}) {
    detail::remove_own_files_below(game_dir / section, &detail::is_unpack_temp);
  }
  detail::remove_own_files(game_dir, &detail::is_unpack_temp);
  // Without a manifest the subfolders used by the Other section are unknown, so just the fixed
  // folders above are cleaned.
  if (other == nullptr) return;
  std::set<fs::path> folders;
  for (const auto& [name, entry] : *other) {
    auto path = qh_security::safe_join(game_dir, name);
    // Files directly in the game folder are skipped because that folder has just been cleaned. The
    // set makes a folder with many listed files be scanned once.
    if (path && path->parent_path() != game_dir) folders.insert(path->parent_path());
  }
  for (const auto& folder : folders) detail::remove_own_files(folder, &detail::is_unpack_temp);
}

// The first method: plan, clean up, choose, apply. Gives whether it applied anything.
asio::awaitable<std::expected<bool, SyncError>> apply_first(
    std::shared_ptr<SyncSession> session, std::optional<qh_rt::Task<std::expected<OverridesPlan, SyncError>>> handle,
    bool mods_missing, bool all_sections, ZipTiming timing) {
  auto manifest = co_await session->manifest();
  if (!manifest) co_return std::unexpected(std::move(manifest).error());
  // Makes the plan from scratch. The handle is empty in a serial run and when the plan was not
  // started early, so await_plan needs this second way to get one.
  auto compute = [session] { return plan_overrides(session); };
  auto plan = co_await pipeline::await_plan(handle, compute);
  if (!plan) co_return std::unexpected(std::move(plan).error());
  if (plan->mods_missing != mods_missing) {
    // The folder changed since the plan was made (the foreign-mods cleanup, say).
    plan = co_await plan_overrides(session);
    if (!plan) co_return std::unexpected(std::move(plan).error());
  }
  // Runs after planning but before the early return below, so obsolete files go even when nothing
  // has to be downloaded. The job holds its own copy of the manifest.
  auto clean = [session, m = *manifest] { return remove_obsolete_files(*session, m); };
  QH_CO_TRY_VOID(co_await qh_rt::run_blocking(std::move(clean)));
  // Outside a full installation, config and other files that differ are left as they are. They are
  // dropped before the count, so they can't tip the choice between archives and single files.
  if (!all_sections) {
    plan->config.clear();
    plan->other.clear();
  }
  const std::size_t changes = plan->mods.size() + plan->resourcepacks.size() + plan->config.size() + plan->other.size();
  if (changes == 0) co_return false;
  // Counts the same sections as the changes above. Every change comes from a listed file, so with
  // at least one change this is not zero and the division below is defined.
  std::size_t counted = manifest->mods.size() + manifest->resourcepacks.size();
  if (all_sections) counted += manifest->config.size() + manifest->other.size();
  // A missing mods folder selects the archives whatever the share. Otherwise 5 changes among 20
  // listed files give 0.25, and the archives are used if that is above kZipThreshold; an equal
  // share still means single downloads.
  const bool zip = mods_missing || static_cast<double>(changes) / static_cast<double>(counted) > kZipThreshold;
  std::expected<void, SyncError> applied;
  if (zip) {
    applied = co_await apply_zip_overrides(session, all_sections, timing);
  } else {
    applied = co_await apply_manifest_overrides(session, *plan);
  }
  if (!applied) co_return std::unexpected(std::move(applied).error());
  // Reached only after the chosen method has succeeded, so a failed attempt does not record this
  // manifest's timestamp.
  pipeline::write_manifest_timestamp(session->home_dir, manifest->timestamp);
  co_return true;
}

}  // namespace

asio::awaitable<std::expected<void, SyncError>> apply_manifest_overrides(std::shared_ptr<SyncSession> session,
                                                                         const OverridesPlan& plan) {
  auto changes = joined_changes(plan, session->game_dir);
  // The total is taken after duplicates are dropped and before the list is moved away below, so
  // the progress count can reach it.
  auto context = make_download_context(session, changes.size());
  auto worker = [context](const OverrideChange& change) { return download_worker(context, change); };
  QH_CO_TRY_VOID(co_await parallel::run_downloads(std::move(changes), kDownloadLimit,
                                                  parallel::FailureMode::StopAtFirst, worker));
  co_return std::expected<void, SyncError>{};
}

asio::awaitable<std::expected<void, SyncError>> sync_overrides(
    std::shared_ptr<SyncSession> session, std::optional<qh_rt::Task<std::expected<OverridesPlan, SyncError>>> handle,
    bool version_changed, ZipTiming timing) {
  session->report(SyncProgress("Проверка файлов...", SyncPhase::CheckingFiles, 1));
  const fs::path home_dir = session->home_dir;
  const fs::path game_dir = session->game_dir;
  {
    const std::optional<FileManifest> known = session->manifest_slot.peek();
    // The job gets copies of the paths and of the section, and the pointer it passes on refers to
    // its own copy. It therefore depends on nothing in this coroutine's frame.
    auto clean = [home_dir, game_dir, other = known ? std::optional<FileSection>(known->other) : std::nullopt] {
      remove_leftovers(home_dir, game_dir, other ? &*other : nullptr);
    };
    co_await qh_rt::run_blocking(std::move(clean));
  }
  const bool mods_missing = folder_missing(game_dir / "mods");
  // An installation cut off before its last section counts as fresh until it ends.
  const bool pending = detail::entry_present(game_dir / kInstallPending);
  const bool all_sections = mods_missing || version_changed || pending;
  // Marks the game folder as being installed until every section is in place;
  // written (and made durable) before any section folder exists.
  if (all_sections && !pending) {
    auto mark = [game_dir] { (void)detail::write_pending_mark(game_dir / kInstallPending, "the installation"); };
    co_await qh_rt::run_blocking(std::move(mark));
  }
  auto first = co_await apply_first(session, std::move(handle), mods_missing, all_sections, timing);
  if (!first) {
    // A cancelled run must end here; the fallback would start downloading again.
    if (first.error().is_cancelled()) co_return std::unexpected(std::move(first).error());
    qh_log::warn("[UpdateController] Manifest method failed, falling back to ZIP: {}", first.error().to_string());
    auto fallback = co_await apply_zip_overrides(session, all_sections, timing);
    // Returning here leaves the pending mark in place, so the next run again treats the
    // installation as unfinished and applies all sections.
    if (!fallback) co_return fallback;
  }
  std::move_only_function<void()> unmark;
  // Stays empty on an ordinary run: all_sections is false only if no mark was found, so there is
  // none to remove.
  if (all_sections) unmark = [game_dir] { detail::remove_pending_mark(game_dir / kInstallPending); };
  co_await detail::finish_step(game_dir, home_dir, std::move(unmark));
  co_return std::expected<void, SyncError>{};
}

// exchange empties the slot in the run state, so the background task now belongs to this step and
// ends with it.
asio::awaitable<std::expected<void, SyncError>> overrides_step(pipeline::RunState& run) {
  return sync_overrides(run.session(), std::exchange(run.overrides_plan, std::nullopt), run.game_version_changed);
}

}  // namespace qh_sync::overrides
