// The run context of one synchronisation run and the planning that starts early:
// right after the game version step, the libraries, natives and assets plans (and the
// override plan when it is safe to start it now) run as tasks of their own while the
// run goes on; each later step takes its plan from its handle.
//
//   auto context = qh_sync::pipeline::make_run_context(session, options);
//   auto plans = qh_sync::pipeline::plan_in_background(co_await asio::this_coro::executor, context);
//   auto libraries = co_await plans.libraries.join();   // JoinError when the task failed
//
// Dropping a handle (or the whole BackgroundPlans) cancels its task, so no planning
// outlives the run.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>

#include "qh_hash/cache.hpp"
#include "qh_rt/cancel.hpp"
#include "qh_rt/task.hpp"
#include "qh_sync/assets.hpp"
#include "qh_sync/error.hpp"
#include "qh_sync/library_plan.hpp"
#include "qh_sync/overrides.hpp"
#include "qh_sync/session.hpp"

namespace qh_sync {

// The options of one run, built by the launch.
struct SyncOptions {
  // Plan every step inline, nothing in the background (parallel::serial_mode_from_env).
  bool serial = false;
};

}  // namespace qh_sync

namespace qh_sync::pipeline {

// What the run and its tasks share; every task holds its own reference.
struct RunContext {
  std::filesystem::path home_dir;
  std::filesystem::path game_dir;
  std::shared_ptr<SyncSession> session;
  qh_rt::CancellationToken cancel;
  std::shared_ptr<qh_hash::cache::HashCache> hash_cache;
  SyncOptions options;
};

// The folders, token and cache are the session's own.
[[nodiscard]] std::shared_ptr<const RunContext> make_run_context(std::shared_ptr<SyncSession> session,
                                                                 SyncOptions options);

// True when home/.start_command exists and the game folder neither equals, nor lies
// inside, nor holds home/libraries, home/natives or home/assets (compared as
// normalize_dir texts). So a game folder equal to the home folder gives false.
[[nodiscard]] bool overrides_early(const std::filesystem::path& home_dir, const std::filesystem::path& game_dir);

template <class Plan>
using PlanTask = qh_rt::Task<std::expected<Plan, SyncError>>;

struct BackgroundPlans {
  PlanTask<libraries::LibraryPlan> libraries;
  PlanTask<natives::NativesPlan> natives;
  PlanTask<assets::AssetPlan> assets;
  // Only when the overrides are planned early.
  std::optional<PlanTask<overrides::OverridesPlan>> overrides;
};

// Logs "[Perf] sync planning in background (overrides early: true|false)" and starts
// the libraries, natives and assets plans, then the override plan when
// overrides_early holds, on the runtime behind `executor`. Does not wait for them.
[[nodiscard]] BackgroundPlans plan_in_background(const asio::any_io_executor& executor,
                                                 std::shared_ptr<const RunContext> context);

}  // namespace qh_sync::pipeline
