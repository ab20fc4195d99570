// The synchronisation's reconcile of the installed add-ons with the signed list.
#include "qh_addons/reconcile.hpp"

#include <algorithm>

#include "qh_addons/addon_files.hpp"
#include "qh_addons/addon_list.hpp"
#include "qh_addons/state.hpp"
#include "qh_base/try.hpp"
#include "qh_log/log.hpp"
#include "qh_paths/node.hpp"

namespace qh_addons::service {
namespace {

// Brings one installed add-on's jars in line with its listed entry.
asio::awaitable<std::expected<void, AddonError>> reconcile_files(const AddonsContext& context,
                                                                 const std::filesystem::path& mods,
                                                                 const AddonDto& listed,
                                                                 const ReconcileProgressFn& progress,
                                                                 const qh_rt::CancellationToken& cancel) {
  // An entry without a file list counts as success, so the caller still refreshes the add-on's
  // record.
  if (!listed.files) co_return std::expected<void, AddonError>{};
  for (const auto& file : *listed.files) {
    // A name that is not a plain jar name is passed over (with its WARN line), never
    // reduced to another file of the folder.
    const std::string name = file.file_name.value_or("");
    const auto paths = addon_paths_in(mods, name, "reconcile");
    if (!paths) continue;
    const std::string expected = file.sha256.value_or("");
    // A jar that already matches costs neither a download nor a progress report.
    if (co_await file_hash_matches(context.hash_cache, paths->prefixed, expected)) continue;

    std::string stage = "Обновление дополнения: " + name;
    // Shows the stage before the first bytes arrive, with speed and remaining time unknown. It
    // copies the text, so it has to come before the move into the reporter below.
    progress(ReconcileProgress{std::nullopt, std::nullopt, stage, 0.0});
    // Shared ownership keeps the reporter alive as long as a copy of the callback exists, and lets
    // all copies use one meter and one throttle.
    auto reporter = std::make_shared<FileProgress>(std::move(stage), progress);
    auto on_bytes = [reporter](std::uint64_t done, std::uint64_t total, std::uint32_t percent) {
      reporter->report(done, total, percent);
    };
    AddonDownload download{
        .name = name, .target = paths->prefixed, .sha256 = expected, .progress = on_bytes, .cancel = cancel,
        .size = file.size};
    QH_CO_TRY_VOID(co_await download_addon_file(context, std::move(download)));
    qh_log::info("[IPC] Reconciled addon file: {}", name);
  }
  co_return std::expected<void, AddonError>{};
}

// The caller must hold the context lock: the state file is loaded, changed in memory and written
// back, with downloads in between.
asio::awaitable<std::expected<void, AddonError>> reconcile_locked(const AddonsContext& context,
                                                                  const std::filesystem::path& game_dir,
                                                                  const ReconcileProgressFn& progress,
                                                                  const qh_rt::CancellationToken& cancel) {
  auto list = co_await fetch_signed_addon_list(context);
  // An unavailable list is reported as success, before a jar or the state file has been touched.
  if (!list) {
    qh_log::info("[IPC] Addon reconcile skipped (list unavailable): {}", to_string(list.error()));
    co_return std::expected<void, AddonError>{};
  }
  const auto mods = game_dir / "mods";
  QH_CO_TRY_VOID(create_mods_folder(mods));
  remove_stale_addon_files(mods, expected_addon_file_names(*list));

  auto installed = state::load_addons_state(context.data_dir);
  // The keys are copied because the loop erases records from the same list it would otherwise be
  // iterating over.
  std::vector<std::string> keys;
  for (const auto& record : installed) keys.push_back(record.key);
  for (const auto& key : keys) {
    const auto listed = std::find_if(list->begin(), list->end(), [&](const AddonDto& a) { return a.slug == key; });
    // Only the record goes here; jars that no listed add-on names were already handled by the
    // stale-file pass above.
    if (listed == list->end()) {
      std::erase_if(installed, [&](const state::InstalledRecord& r) { return r.key == key; });
      qh_log::info("[IPC] Installed addon '{}' no longer on backend — removed", key);
      continue;
    }
    // A failure ends the whole run before the save, so the state file keeps its former content.
    // Jars fetched so far stay, and the next run passes over them by their digest.
    QH_CO_TRY_VOID(co_await reconcile_files(context, mods, *listed, progress, cancel));
    state::upsert_installed(installed, key, installed_from_dto(*listed));
  }
  state::save_addons_state(context.data_dir, installed);
  co_return std::expected<void, AddonError>{};
}

}  // namespace

// The last report is set one second back, so that the first call already clears the 500 ms
// throttle.
FileProgress::FileProgress(std::string stage, ReconcileProgressFn progress, Clock::time_point now)
    : m_meter(now), m_last_report(now - std::chrono::seconds(1)), m_stage(std::move(stage)), m_progress(std::move(progress)) {}

// Each call feeds the meter, even one whose report is then held back, so the average covers all
// received bytes.
void FileProgress::report(std::uint64_t done, std::uint64_t total, std::uint32_t percent, Clock::time_point now) {
  double speed = 0.0;
  {
    std::lock_guard lock(m_meter_mutex);
    m_meter.record(done, now);
    speed = m_meter.average;
  }
  std::optional<double> remaining;
  // The remaining time needs a positive speed, to avoid dividing by zero, and done below total,
  // since the unsigned difference would wrap. With 20 MiB left and a speed of 4 the result is 5.
  if (speed > 0.0 && done < total) remaining = static_cast<double>(total - done) / 1048576.0 / speed;
  {
    std::lock_guard lock(m_last_mutex);
    // From 100 percent on the throttle is bypassed, so the final state is not lost. The lock is
    // held during the callback, which makes one file's reports arrive one at a time.
    if (percent <= 99 && now - m_last_report < std::chrono::milliseconds(500)) return;
    m_last_report = now;
    m_progress(ReconcileProgress{speed, remaining, m_stage, static_cast<double>(percent)});
  }
}

// The parameters are taken by value so that they live in the coroutine frame while the inner
// coroutines refer to them.
asio::awaitable<std::expected<void, AddonError>> reconcile_addons(AddonsContext context, std::filesystem::path game_dir,
                                                                  ReconcileProgressFn progress,
                                                                  qh_rt::CancellationToken cancel) {
  // An empty callback becomes one that does nothing, so the code below can call it without
  // testing.
  if (!progress) progress = [](const ReconcileProgress&) {};
  auto guard = co_await context.lock->lock();
  co_return co_await reconcile_locked(context, game_dir, progress, cancel);
}

}  // namespace qh_addons::service
