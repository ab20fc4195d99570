/*
 * Runs the sync steps in the order of a table and stops at the first one that fails. run_sync
 * hands the table to run_steps, which wraps run_each in a scope that defers flushes and waits for
 * them at the end. run_each builds the one RunState that the steps share and, unless the run is
 * serial, prefetches metadata. After the version change step it also starts the background plans,
 * whose handles wait in that state for the steps that use them.
 */
#include "qh_sync/run.hpp"

#include <array>
#include <vector>

#include <asio/this_coro.hpp>

#include "qh_log/log.hpp"
#include "qh_rt/blocking.hpp"
#include "qh_sync/flush.hpp"
#include "qh_sync/integrity.hpp"
#include "qh_sync/addons_step.hpp"
#include "qh_sync/assets_step.hpp"
#include "qh_sync/foreign_mods.hpp"
#include "qh_sync/java_step.hpp"
#include "qh_sync/libraries_step.hpp"
#include "qh_sync/natives_step.hpp"
#include "qh_sync/overrides_step.hpp"
#include "qh_sync/steps.hpp"

namespace qh_sync {

std::string_view step_name(SyncStep step) {
  switch (step) {
    case SyncStep::ManifestIntegrity: return "manifest+integrity";
    case SyncStep::Client: return "client";
    case SyncStep::VersionChange: return "version-change";
    case SyncStep::Libraries: return "libraries";
    case SyncStep::Natives: return "natives";
    case SyncStep::Assets: return "assets";
    case SyncStep::ForeignMods: return "foreign-mods";
    case SyncStep::Overrides: return "overrides";
    case SyncStep::Addons: return "addons";
    case SyncStep::Java: return "java";
  }
  return "unknown";
}

}  // namespace qh_sync

namespace qh_sync::pipeline {
namespace {

// The order here is the order of execution. VersionChange has to stay ahead of Libraries, Natives,
// Assets and Overrides, because their background plans start once it is done. ForeignMods comes
// before Overrides, which plans again if the mods folder has appeared or vanished meanwhile. A new
// step needs an entry here and a name in step_name.
constexpr std::array<StepEntry, 10> kSteps{{
    {SyncStep::ManifestIntegrity, &manifest_integrity_step},
    {SyncStep::Client, &client::client_step},
    {SyncStep::VersionChange, &version_change::version_change_step},
    {SyncStep::Libraries, &libraries::libraries_step},
    {SyncStep::Natives, &natives::natives_step},
    {SyncStep::Assets, &assets::assets_step},
    {SyncStep::ForeignMods, &foreign_mods::foreign_mods_step},
    {SyncStep::Overrides, &overrides::overrides_step},
    {SyncStep::Addons, &addons::addons_step},
    {SyncStep::Java, &java::java_step},
}};

}  // namespace

// A clock given in the inputs replaces the real one, so the time can be set from outside.
double RunState::now_ms() const { return inputs.wall_clock ? inputs.wall_clock() : integrity::now_ms(); }

std::span<const StepEntry> step_table() { return kSteps; }

void perf_mark(std::chrono::steady_clock::time_point& timer, std::string_view name) {
  const auto now = std::chrono::steady_clock::now();
  if (qh_log::enabled(qh_log::Level::Info)) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - timer).count();
    qh_log::info("[Perf] sync {}: {} ms", name, ms);
  }
  // Restarted even when nothing is logged, and with the same reading used for the measurement, so
  // the next mark covers just the next step.
  timer = now;
}

// The answer is dropped because what counts is the session's slot, which the step asks later. An
// error is not reported here either; it is left to the step that needs the answer.
asio::awaitable<void> prefetch_client(std::shared_ptr<SyncSession> session) {
  (void)co_await session->client();
}
asio::awaitable<void> prefetch_libraries(std::shared_ptr<SyncSession> session) {
  (void)co_await session->libraries();
}
asio::awaitable<void> prefetch_asset_index(std::shared_ptr<SyncSession> session) {
  (void)co_await session->asset_index();
}

namespace {

asio::awaitable<StepResult> run_each(RunInputs inputs, std::span<const StepEntry> steps) {
  const auto executor = co_await asio::this_coro::executor;
  // The mods backup counts the installed add-ons' jars as the launcher's.
  if (const auto* addons = std::any_cast<qh_addons::service::AddonsContext>(&inputs.addons)) {
    // The pointer form of any_cast gives null for an empty any or another type, so a run without
    // this context leaves the folder unset here.
    inputs.session->addons_data_dir = addons->data_dir;
  }
  RunState run;
  // Has to come before the inputs are moved on the next line, since it reads the session from
  // them.
  run.context = make_run_context(inputs.session, SyncOptions{.serial = inputs.serial});
  run.inputs = std::move(inputs);
  // Dropped on every way out, which aborts whatever still runs.
  std::vector<qh_rt::Task<void>> prefetch;
  // A serial run starts no prefetch and no background plans, so the steps find empty handles.
  if (!run.inputs.serial) {
    prefetch.push_back(qh_rt::spawn(executor, prefetch_client(run.session())));
    prefetch.push_back(qh_rt::spawn(executor, prefetch_libraries(run.session())));
    prefetch.push_back(qh_rt::spawn(executor, prefetch_asset_index(run.session())));
  }
  const auto run_start = std::chrono::steady_clock::now();
  auto timer = run_start;
  for (const StepEntry& entry : steps) {
    // Cleared right before the step, so a value left over in the session is not taken for a backup
    // made in this run.
    if (entry.step == SyncStep::VersionChange) run.session()->mods_backed_up.store(false);
    StepResult done = co_await entry.run(run);
    if (!done) co_return done;
    if (entry.step == SyncStep::VersionChange) {
      // Checked before the background plans below, so a cancelled run does not start them.
      if (run.session()->cancel.is_cancelled()) co_return std::unexpected(SyncError{SyncError::Cancelled{}});
    }
    perf_mark(timer, step_name(entry.step));
    if (entry.step == SyncStep::VersionChange && !run.inputs.serial) {
      BackgroundPlans plans = plan_in_background(executor, run.context);
      // Kept in the run state and not in a local, so the handles last until their steps take them
      // and are dropped with the state if an earlier step fails.
      run.libraries_plan.emplace(std::move(plans.libraries));
      run.natives_plan.emplace(std::move(plans.natives));
      run.assets_plan.emplace(std::move(plans.assets));
      // Empty when the game folder overlaps a folder of the earlier steps or the start command is
      // missing.
      if (plans.overrides) run.overrides_plan.emplace(std::move(*plans.overrides));
    }
  }
  if (qh_log::enabled(qh_log::Level::Info)) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run_start).count();
    qh_log::info("[Perf] sync total: {} ms", ms);
  }
  co_return StepResult{};
}

}  // namespace

asio::awaitable<StepResult> run_steps(RunInputs inputs, std::span<const StepEntry> steps) {
  // A step's flush and the marker written after it go on while the next step
  // downloads; the run ends, however it ends, once they are done.
  const flush::Deferring deferring;
  // The result is held and not returned at once, so that the wait below also happens after a
  // failed step. It runs as a blocking job to keep the executor free.
  StepResult done = co_await run_each(std::move(inputs), steps);
  co_await qh_rt::run_blocking([] { flush::settle(); });
  co_return done;
}

asio::awaitable<StepResult> run_sync(RunInputs inputs) { co_return co_await run_steps(std::move(inputs), step_table()); }

}  // namespace qh_sync::pipeline
