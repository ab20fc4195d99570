// One synchronisation run: its inputs, the state its steps share and the step table.
//
//   qh_sync::pipeline::RunInputs in;
//   in.game_dir = game; in.progress = publish; in.addons = core_addons_access; in.cancel = session->cancel;
//   in.session = session; in.system_java = java_answer; in.install_time = now_rfc3339;
//   in.serial = qh_sync::parallel::serial_mode_from_env();
//   std::expected<void, qh_sync::SyncError> r = co_await qh_sync::pipeline::run_sync(std::move(in));
//
// A step is a function `asio::awaitable<std::expected<void, SyncError>> step(RunState&)`;
// the run calls the steps of the table one after the other and stops at the first error.
#pragma once

#include <any>
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "qh_rt/cancel.hpp"
#include "qh_rt/task.hpp"
#include "qh_sync/error.hpp"
#include "qh_sync/pipeline.hpp"
#include "qh_sync/progress.hpp"
#include "qh_sync/session.hpp"

namespace qh_sync {

// The steps of a run, in the order they run.
enum class SyncStep : std::uint8_t {
  ManifestIntegrity = 1,
  Client = 2,
  VersionChange = 3,
  Libraries = 4,
  Natives = 5,
  Assets = 6,
  ForeignMods = 7,
  Overrides = 8,
  Addons = 9,
  Java = 10,
};

// The name the step timer logs: "manifest+integrity", "client", "version-change",
// "libraries", "natives", "assets", "foreign-mods", "overrides", "addons", "java".
[[nodiscard]] std::string_view step_name(SyncStep step);

}  // namespace qh_sync

namespace qh_sync::pipeline {

// Whether a usable system Java was found: started by the launch before the run, awaited
// by the Java step (an empty callable counts as no).
using SystemJavaAnswer = std::function<asio::awaitable<bool>()>;

// The wall clock in milliseconds since 1970; tests inject their own.
using WallClock = std::function<double()>;

// Everything the launch hands one run; all of it is moved into the run.
struct RunInputs {
  // For the add-ons step: the game folder, the launch's progress callback, the core's
  // access for the add-ons (opaque here; the add-ons step knows its type, empty when
  // the launch has none) and a clone of the session's cancellation token.
  std::filesystem::path game_dir;
  ProgressCallback progress;
  std::any addons;
  qh_rt::CancellationToken cancel;
  // The launch's session; every background task holds its own reference.
  std::shared_ptr<SyncSession> session;
  // For the Java step, passed on untouched.
  SystemJavaAnswer system_java;
  std::string install_time;  // UTC, RFC 3339 with milliseconds and "Z"
  // No prefetch and no background planning (parallel::serial_mode_from_env).
  bool serial = false;
  // Defaults to integrity::now_ms.
  WallClock wall_clock;
};

// What the steps of one run share. A step takes what it needs and leaves the rest.
struct RunState {
  RunInputs inputs;
  // The session's folders, token and hash cache, and the serial flag.
  std::shared_ptr<const RunContext> context;

  // Planning handles, started after the version-change step unless serial; a step
  // takes its own (await_plan) and computes the plan itself when it is absent.
  std::optional<PlanTask<libraries::LibraryPlan>> libraries_plan;
  std::optional<PlanTask<natives::NativesPlan>> natives_plan;
  std::optional<PlanTask<assets::AssetPlan>> assets_plan;
  std::optional<PlanTask<overrides::OverridesPlan>> overrides_plan;  // overrides-early case only

  // Set by the version-change step, read by the overrides step.
  bool game_version_changed = false;

  [[nodiscard]] const std::shared_ptr<SyncSession>& session() const { return inputs.session; }
  [[nodiscard]] double now_ms() const;
};

using StepResult = std::expected<void, SyncError>;
using StepFn = asio::awaitable<StepResult> (*)(RunState& run);

struct StepEntry {
  SyncStep step;
  StepFn run;
};

// The run's ten steps in table order.
[[nodiscard]] std::span<const StepEntry> step_table();

// The plan from the step's handle (the handle is emptied), else `compute()`. A planning
// task that ended abnormally (aborted, or ended with an exception) is a failure,
// SyncError::Other with the task's text, never an empty plan.
template <class Plan, class Compute>
[[nodiscard]] asio::awaitable<std::expected<Plan, SyncError>> await_plan(std::optional<PlanTask<Plan>>& handle,
                                                                       Compute compute) {
  if (!handle) co_return co_await compute();
  PlanTask<Plan> task = std::move(*handle);
  handle.reset();
  auto joined = co_await task.join();
  if (!joined) co_return std::unexpected(SyncError{SyncError::Other{joined.error().to_string()}});
  co_return std::move(*joined);
}

// The step timer: logs "[Perf] sync <name>: <ms> ms" at INFO, then restarts the timer.
void perf_mark(std::chrono::steady_clock::time_point& timer, std::string_view name);

// The bodies of the three prefetch tasks: one cached fetch each, the answer dropped.
[[nodiscard]] asio::awaitable<void> prefetch_client(std::shared_ptr<SyncSession> session);
[[nodiscard]] asio::awaitable<void> prefetch_libraries(std::shared_ptr<SyncSession> session);
[[nodiscard]] asio::awaitable<void> prefetch_asset_index(std::shared_ptr<SyncSession> session);

// The whole run: the steps of step_table() in order, ending with the first error.
[[nodiscard]] asio::awaitable<StepResult> run_sync(RunInputs inputs);

// The same over a given table (tests put stand-in steps in it).
[[nodiscard]] asio::awaitable<StepResult> run_steps(RunInputs inputs, std::span<const StepEntry> steps);

}  // namespace qh_sync::pipeline
