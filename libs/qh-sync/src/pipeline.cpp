/*
 * Starts the plans for libraries, natives, assets and, where possible, overrides as background
 * tasks over one shared run context. The caller receives the handles, and a later step awaits its
 * own instead of planning from scratch. The overrides plan reads the game folder while the other
 * steps are writing, so overrides_early first rules out folders that they share.
 */
#include "qh_sync/pipeline.hpp"

#include <array>
#include <string>
#include <string_view>

#include "qh_log/log.hpp"
#include "qh_sync/markers.hpp"

namespace qh_sync::pipeline {
namespace {

// One folder inside the other, or the same folder, as comparable texts.
bool overlaps(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto inside = [](const std::string& inner, const std::string& outer) {
    // The size test comes first so that the index is valid. The slash test keeps siblings apart:
    // "/g/assets2" starts with "/g/assets" but is not inside it.
    return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
  };
  return inside(a, b) || inside(b, a);
}

// The task bodies: each holds its own reference to the run context.
asio::awaitable<std::expected<libraries::LibraryPlan, SyncError>> libraries_task(
    std::shared_ptr<const RunContext> context) {
  co_return co_await libraries::plan_libraries(context->session);
}
asio::awaitable<std::expected<natives::NativesPlan, SyncError>> natives_task(std::shared_ptr<const RunContext> context) {
  co_return co_await natives::plan_natives(context->session);
}
asio::awaitable<std::expected<assets::AssetPlan, SyncError>> assets_task(std::shared_ptr<const RunContext> context) {
  co_return co_await assets::plan_assets(context->session);
}
asio::awaitable<std::expected<overrides::OverridesPlan, SyncError>> overrides_task(
    std::shared_ptr<const RunContext> context) {
  co_return co_await overrides::plan_overrides(context->session);
}

}  // namespace

std::shared_ptr<const RunContext> make_run_context(std::shared_ptr<SyncSession> session, SyncOptions options) {
  auto context = std::make_shared<RunContext>();
  context->home_dir = session->home_dir;
  context->game_dir = session->game_dir;
  context->cancel = session->cancel;
  context->hash_cache = session->hash_cache;
  // Moved last, because the lines above still read from the session.
  context->session = std::move(session);
  context->options = options;
  return context;
}

// A game folder equal to the home folder gives false, since home/libraries lies inside it; so does
// one placed below home/assets. In both cases the steps before the overrides could change what an
// early plan has already looked at.
bool overrides_early(const std::filesystem::path& home_dir, const std::filesystem::path& game_dir) {
  if (start_command_missing(home_dir)) return false;
  const std::string game = normalize_dir(game_dir);
  for (const std::string_view name : std::array<std::string_view, 3>{"libraries", "natives", "assets"}) {
    if (overlaps(game, normalize_dir(home_dir / name))) return false;
  }
  return true;
}

BackgroundPlans plan_in_background(const asio::any_io_executor& executor, std::shared_ptr<const RunContext> context) {
  const bool early = overrides_early(context->home_dir, context->game_dir);
  qh_log::info("[Perf] sync planning in background (overrides early: {})", early ? "true" : "false");
  BackgroundPlans plans;
  plans.libraries = qh_rt::spawn(executor, libraries_task(context));
  plans.natives = qh_rt::spawn(executor, natives_task(context));
  plans.assets = qh_rt::spawn(executor, assets_task(context));
  // The last use of the context, so it is moved. If this is skipped, the handle stays empty and
  // the overrides step makes its own plan.
  if (early) plans.overrides = qh_rt::spawn(executor, overrides_task(std::move(context)));
  return plans;
}

}  // namespace qh_sync::pipeline
