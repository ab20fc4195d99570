// The add-ons step: the reconcile of the add-ons component, run inside the
// synchronisation with its progress and errors in the run's terms.
#include "qh_sync/addons_step.hpp"

namespace qh_sync::pipeline {

// The returned lambda owns the moved callback, so it stays usable after this function returns. It
// can be called even when the callback is empty: the check inside turns such a report into
// nothing.
qh_addons::service::ReconcileProgressFn forward_addon_progress(ProgressCallback progress) {
  return [progress = std::move(progress)](const qh_addons::service::ReconcileProgress& report) {
    if (!progress) return;
    SyncProgress record;
    record.percent = report.percent;
    record.speed_mb_s = report.speed_mb_s;
    // A remaining time is passed on only together with a speed; a report that has one without the
    // other leaves remaining_s unset.
    if (report.speed_mb_s && report.remaining_s) {
      using Seconds = decltype(record.remaining_s)::value_type;
      record.remaining_s = static_cast<Seconds>(*report.remaining_s);
    }
    record.stage = report.stage;
    // The whole step counts as one unit that is not finished yet, so movement within it shows in
    // percent, not in done and total.
    record.done = 0;
    record.total = 1;
    record.phase = SyncPhase::InstallingMods;
    progress(record);
  };
}

}  // namespace qh_sync::pipeline

namespace qh_sync::addons {

SyncError sync_error(const qh_addons::service::AddonError& error) {
  // Cancellation keeps its own kind so that SyncError::is_cancelled() still sees it; any other
  // add-on error survives only as text.
  if (error.is<qh_addons::service::AddonError::Cancelled>()) return SyncError{SyncError::Cancelled{}};
  return SyncError{SyncError::Other{qh_addons::service::to_string(error)}};
}

asio::awaitable<std::expected<void, SyncError>> sync_addons(qh_addons::service::AddonsContext context,
                                                            std::filesystem::path game_dir, ProgressCallback progress,
                                                            qh_rt::CancellationToken cancel) {
  auto forward = pipeline::forward_addon_progress(std::move(progress));
  auto done = co_await qh_addons::service::reconcile_addons(std::move(context), std::move(game_dir), std::move(forward),
                                                            std::move(cancel));
  if (!done) co_return std::unexpected(sync_error(done.error()));
  co_return std::expected<void, SyncError>{};
}

asio::awaitable<pipeline::StepResult> addons_step(pipeline::RunState& run) {
  // The pointer form of any_cast gives null instead of throwing when the input is empty or holds
  // another type. The step then ends at once with a default result.
  const auto* context = std::any_cast<qh_addons::service::AddonsContext>(&run.inputs.addons);
  if (context == nullptr) co_return pipeline::StepResult{};
  co_return co_await sync_addons(*context, run.inputs.game_dir, run.inputs.progress, run.inputs.cancel);
}

}  // namespace qh_sync::addons
