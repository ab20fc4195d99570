// The add-ons step of a synchronisation run: the installed optional add-ons brought
// in line with the signed add-on list (qh_addons::service::reconcile_addons) under the
// add-on lock, its progress forwarded as the run's progress records.
//
//   auto done = co_await qh_sync::addons::sync_addons(core_addons, game_dir, publish, run_token);
//   // in a run: step 9 reads an AddonsContext from RunInputs::addons (none: nothing to do)
//   // an unavailable list is a success (nothing touched); a cancelled download is
//   // SyncError::Cancelled; every other failure SyncError::Other with the add-on text
#pragma once

#include <expected>
#include <filesystem>

#include <asio/awaitable.hpp>

#include "qh_addons/context.hpp"
#include "qh_addons/error.hpp"
#include "qh_addons/reconcile.hpp"
#include "qh_rt/cancel.hpp"
#include "qh_sync/error.hpp"
#include "qh_sync/progress.hpp"
#include "qh_sync/run.hpp"

namespace qh_sync::pipeline {

// Each reconcile report as one progress record: its percent, speed, remaining time
// (only with a speed) and stage; no detail, done 0 of 1, phase InstallingMods.
[[nodiscard]] qh_addons::service::ReconcileProgressFn forward_addon_progress(ProgressCallback progress);

}  // namespace qh_sync::pipeline

namespace qh_sync::addons {

// The add-on error as the run's error: a cancellation stays a cancellation.
[[nodiscard]] SyncError sync_error(const qh_addons::service::AddonError& error);

[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> sync_addons(qh_addons::service::AddonsContext context,
                                                                          std::filesystem::path game_dir,
                                                                          ProgressCallback progress,
                                                                          qh_rt::CancellationToken cancel);

// Step 9 of a run: sync_addons with the run's game folder, progress callback and
// cancellation token, when its inputs carry a qh_addons::service::AddonsContext.
[[nodiscard]] asio::awaitable<pipeline::StepResult> addons_step(pipeline::RunState& run);

}  // namespace qh_sync::addons
