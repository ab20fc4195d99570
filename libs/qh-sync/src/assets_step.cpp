/*
 * Brings the game's asset objects on disk in line with the plan: it writes the index file, then
 * downloads what the plan lists in passes, each retrying only what failed in the one before.
 * Between passes the number of parallel downloads may shrink, and too many failures in total end
 * the step. The workers of a pass share one context with atomic counters, a speed meter and a
 * report clock, the last two under separate mutexes. A pending mark is set before the first
 * download and its removal is handed to the finish, so an interrupted step leaves it behind.
 */
#include "qh_sync/assets_step.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "qh_base/try.hpp"
#include "qh_json/canonical.hpp"
#include "qh_log/log.hpp"
#include "qh_paths/files.hpp"
#include "qh_rt/blocking.hpp"
#include "qh_rt/time.hpp"
#include "qh_sync/parallel.hpp"
#include "qh_sync/run.hpp"
#include "marker_file.hpp"
#include "step_support.hpp"

namespace qh_sync::assets {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFirstLimit = 8;
constexpr std::uint32_t kAttempts = 3;
constexpr double kBytesPerMb = 1048576.0;

// Writes the index file unless anything (a file or a folder) is already there.
void write_index_file(const fs::path& assets_dir, const AssetFilesResponse& index) {
  const fs::path path = assets_dir / "indexes" / "index.json";
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  // The status is taken without following links, so even a dangling link counts as present and is
  // left alone. An existing index is never refreshed here.
  if (!ec && fs::exists(fs::symlink_status(path, ec))) return;
  fs::create_directories(path.parent_path(), ec);
  // A failed write is only logged; the objects are still downloaded.
  if (auto written = qh_paths::node::write_atomic(path, index_file_text(index)); !written) {
    qh_log::warn("[UpdateController] Failed to write assets index: {}", written.error().to_string());
  }
}

}  // namespace

// Up to 30 % failures keep the limit: 30 failed of 100 gives 300 <= 300, while 31 halves it. From
// 8 the limit goes to 4, then to 2, and it stays at 2 because half of 4 is already below 3.
std::size_t next_limit(std::size_t limit, std::size_t failed, std::size_t tried) {
  if (failed * 10 <= tried * 3) return limit;
  return limit / 2 >= 3 ? limit / 2 : 2;
}

// Builds the text by hand without spaces, in the map's own order, and leaves the signature out. An
// object without a hash gets null, and an empty index gives {"objects":{}}.
std::string index_file_text(const AssetFilesResponse& index) {
  std::string out = "{\"objects\":{";
  bool first = true;
  for (const auto& [name, file] : index.objects) {
    if (!first) out += ',';
    first = false;
    qh_json::append_canonical_string(out, name);
    out += ":{\"hash\":";
    if (file.hash) {
      qh_json::append_canonical_string(out, *file.hash);
    } else {
      out += "null";
    }
    out += ",\"size\":";
    out += std::to_string(file.size);
    out += '}';
  }
  out += "}}";
  return out;
}

// Both parameters are taken by value, so the coroutine's frame keeps the context and the object
// alive across its suspensions.
asio::awaitable<std::expected<void, SyncError>> download_worker(std::shared_ptr<AssetsContext> context,
                                                                AssetObject object) {
  auto target = qh_security::safe_join(context->objects_dir, object.path);
  if (!target) co_return std::unexpected(SyncError{SyncError::UnsafePath{std::move(target.error())}});
  session::FileDownload file;
  file.url = object.url;
  file.target = *target;
  file.label = object.path;
  file.expected = object.hash;
  file.kind = qh_hash::digest::HashAlgorithm::Sha1;
  file.attempts = kAttempts;
  file.size = session::known_size(object.size);
  // The set was filled by ready_targets before the pass started, and the workers only read it, so
  // no lock is needed.
  file.target_ready = context->ready.contains(target->native());
  // A failure returns here, before the counters move, so done and bytes cover only objects that
  // arrived.
  QH_CO_TRY_VOID(co_await session::download_verified(context->session, std::move(file)));

  // The verified file is the size the signed index gives; only an object without
  // one is looked at.
  std::uint64_t size = object.size > 0 ? static_cast<std::uint64_t>(object.size) : 0;
  if (object.size <= 0) {
    std::error_code ec;
    const std::uintmax_t length = fs::file_size(*target, ec);
    size = ec ? 0 : static_cast<std::uint64_t>(length);
  }
  // fetch_add returns the value before the addition, so the own share is added again. Each worker
  // thus gets its own done number, and just one of them sees it equal the total.
  const std::uint64_t bytes = context->bytes.fetch_add(size) + size;
  const std::uint64_t done = context->done.fetch_add(1) + 1;
  const auto now = Clock::now();
  double speed = 0.0;
  {
    // The meter is shared by the workers; its lock ends with this block, so it is not held while a
    // report goes out.
    std::lock_guard lock(context->meter_mutex);
    context->meter.record(bytes, now);
    speed = context->meter.average;
  }
  const std::uint64_t left = context->total > done ? context->total - done : 0;
  // The average size so far times the files left: 4 of 10 files with 8388608 bytes give 2097152 *
  // 6 = 12582912 bytes, which is 6 seconds at a speed of 2. The division drops the fraction.
  const std::uint64_t remaining_bytes = (bytes / (done == 0 ? 1 : done)) * left;

  std::lock_guard lock(context->report_mutex);
  const bool due = !context->last_report || now - *context->last_report >= context->report_interval;
  // The last file is reported even inside the interval, so the display reaches the full count. The
  // report is sent under the lock, one at a time.
  if (due || done == context->total) {
    context->last_report = now;
    SyncProgress progress;
    progress.stage = fmt::format("{}/{} файлов", done, context->total);
    progress.phase = SyncPhase::LoadingResources;
    progress.done = done;
    progress.total = context->total;
    progress.speed_mb_s = speed;
    // Without a measured speed the division below would have a zero divisor, so the estimate stays
    // unset.
    if (remaining_bytes != 0 && speed > 0.0) {
      progress.remaining_s = static_cast<double>(remaining_bytes) / (kBytesPerMb * speed);
    }
    context->session->report(progress);
  }
  co_return std::expected<void, SyncError>{};
}

namespace {

// Readies the pass's targets in one trip to the blocking pool rather than one each.
asio::awaitable<void> ready_targets(AssetsContext& context, const std::vector<AssetObject>& objects) {
  std::vector<fs::path> paths;
  paths.reserve(objects.size());
  for (const auto& object : objects) {
    // A path that is refused here is just left out; download_worker joins it again and returns the
    // error.
    if (auto target = qh_security::safe_join(context.objects_dir, object.path)) paths.push_back(std::move(*target));
  }
  auto prepare = [paths = std::move(paths)]() mutable {
    const std::vector<bool> ready = qh_net::secure::prepare_targets(paths);
    std::unordered_set<std::string> kept;
    kept.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // Results are matched to paths by index, so the paths must keep their order until this loop.
      // A target that is not ready stays out of the set, and its download is told so.
      if (ready[i]) kept.insert(std::move(paths[i]).native());
    }
    return kept;
  };
  // Replacing the set is possible only between passes, when no worker reads it; sync_assets awaits
  // this before it starts the batch.
  context.ready.clear();
  context.ready = co_await qh_rt::run_blocking(std::move(prepare));
}

}  // namespace

asio::awaitable<std::expected<void, SyncError>> sync_assets(
    std::shared_ptr<SyncSession> session, std::optional<qh_rt::Task<std::expected<AssetPlan, SyncError>>> handle,
    AssetsTiming timing) {
  session->report(SyncProgress("Ресурсы игры", SyncPhase::CheckingFiles, 1).with_detail("Проверка ресурсов..."));
  auto compute = [session] { return plan_assets(session); };
  auto plan = co_await pipeline::await_plan(handle, compute);
  if (!plan) co_return std::unexpected(std::move(plan).error());

  const fs::path assets_dir = session->home_dir / "assets";
  const fs::path mark = assets_dir / kObjectsPending;
  bool marked = false;
  {
    // The reference to marked stays valid because the coroutine is suspended, with its frame
    // alive, until this job has ended. Only the index is moved out of the plan; to_download is
    // still needed below.
    auto write_index = [assets_dir, mark, &marked, index = std::move(plan->index)] {
      write_index_file(assets_dir, index);
      marked = detail::entry_present(mark);
    };
    co_await qh_rt::run_blocking(std::move(write_index));
  }
  // The mark of a step cut off before goes once this one is done; the plan has
  // checked what that step left.
  auto unmark = [mark] { detail::remove_pending_mark(mark); };
  // With nothing to fetch, the finish runs only if an earlier mark has to go, so an up-to-date
  // folder costs no extra work.
  if (plan->to_download.empty()) {
    if (marked) co_await detail::finish_step(assets_dir, {}, std::move(unmark));
    co_return std::expected<void, SyncError>{};
  }
  if (!marked) {
    // On disk before the first object: a run that finds it checks every object.
    auto pending = [mark] { (void)detail::write_pending_mark(mark, "the asset objects"); };
    co_await qh_rt::run_blocking(std::move(pending));
  }

  auto context = std::make_shared<AssetsContext>();
  context->objects_dir = assets_dir / "objects";
  context->session = session;
  context->meter = qh_net::SpeedMeter(Clock::now());
  context->total = plan->to_download.size();
  context->report_interval = timing.report_interval;
  auto worker = [context](const AssetObject& object) { return download_worker(context, object); };

  std::vector<AssetObject> current = std::move(plan->to_download);
  std::size_t limit = kFirstLimit;
  std::uint64_t failures = 0;
  for (;;) {
    // The pause at the end of the loop ignores its result, so a cancellation during it is noticed
    // here.
    if (session->cancel.is_cancelled()) co_return std::unexpected(SyncError{SyncError::Cancelled{}});
    co_await ready_targets(*context, current);
    auto batch = co_await parallel::run_downloads(current, limit, parallel::FailureMode::CollectAll, worker);
    if (!batch) co_return std::unexpected(std::move(batch).error());
    // One cancelled download means that the run was stopped, so it must not be counted as a
    // failure and retried.
    for (const auto& [object, error] : batch->failed) {
      if (error.is_cancelled()) co_return std::unexpected(SyncError{SyncError::Cancelled{}});
    }
    if (batch->failed.empty()) {
      co_await detail::finish_step(assets_dir, {}, std::move(unmark));
      co_return std::expected<void, SyncError>{};
    }
    const std::size_t failed = batch->failed.size();
    failures += failed;
    // The current list is still the one just tried, so the limit has to be worked out before the
    // list is replaced by the failed objects.
    limit = next_limit(limit, failed, current.size());
    current.clear();
    for (auto& [object, error] : batch->failed) current.push_back(std::move(object));
    // Failures add up over the passes. With 10 objects, two passes that fail completely give 20
    // and go on; one more failure makes 21 and ends the step. The error carries the last pass's
    // count, and the mark stays for the next run.
    if (failures > 2 * context->total) {
      co_return std::unexpected(SyncError{SyncError::AssetsFailed{static_cast<std::uint64_t>(failed)}});
    }
    (void)co_await qh_rt::sleep(timing.pass_pause, session->cancel);
  }
}

asio::awaitable<std::expected<void, SyncError>> assets_step(pipeline::RunState& run) {
  // The run's pauses are the session's.
  const SessionTiming& timing = run.session()->timing;
  // The exchange leaves the run without a plan, so the task is handed over once only.
  return sync_assets(run.session(), std::exchange(run.assets_plan, std::nullopt),
                     AssetsTiming{.pass_pause = timing.asset_pass_pause, .report_interval = timing.asset_report_interval});
}

}  // namespace qh_sync::assets
