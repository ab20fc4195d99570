// The assets step of a synchronisation run: writes home/assets/indexes/index.json
// when there is none, then downloads the planned asset objects in passes — eight at
// a time at first, fewer when many fail, retrying only the failed objects after a
// pause — until all are in place, the run is cancelled, or the failures exceed twice
// the number of planned objects. Before its first object it puts its pending mark
// (kObjectsPending) in the assets folder, made durable; the mark goes once the
// objects reached the disk, so that a run after a cut-off step checks them all
// (qh_sync/assets.hpp).
//
//   auto done = co_await qh_sync::assets::sync_assets(session, std::move(plans.assets));
//   // done.error(): AssetsFailed{n} "Не удалось загрузить n файлов ресурсов. ..."
//
// Progress: "Ресурсы игры" / "Проверка ресурсов..." first, then "D/T файлов" records
// (LoadingResources) with speed and estimate, at most one per report interval plus
// the last object's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include <asio/awaitable.hpp>

#include "qh_net/speed.hpp"
#include "qh_rt/task.hpp"
#include "qh_sync/assets.hpp"
#include "qh_sync/error.hpp"
#include "qh_sync/session.hpp"

namespace qh_sync::pipeline {
struct RunState;
}  // namespace qh_sync::pipeline

namespace qh_sync::assets {

// The step's pauses; the defaults are the product's, tests shorten them.
struct AssetsTiming {
  std::chrono::steady_clock::duration pass_pause = std::chrono::seconds(1);
  std::chrono::steady_clock::duration report_interval = std::chrono::milliseconds(500);
};

// Shared by the downloads of one step, over all its passes.
struct AssetsContext {
  std::filesystem::path objects_dir;
  std::shared_ptr<const SyncSession> session;
  std::atomic<std::uint64_t> bytes = 0;
  std::atomic<std::uint64_t> done = 0;
  std::mutex meter_mutex;
  qh_net::SpeedMeter meter;
  std::mutex report_mutex;
  std::optional<std::chrono::steady_clock::time_point> last_report;  // none: the next report goes out at once
  std::uint64_t total = 0;
  std::chrono::steady_clock::duration report_interval = std::chrono::milliseconds(500);
  // The targets readied in one go before a pass (their old files deleted, their
  // folders made); written only while no download runs.
  std::unordered_set<std::string> ready;
};

// The next pass's limit: halved when more than 30 % of the pass failed (8 → 4 → 2), never below 2.
[[nodiscard]] std::size_t next_limit(std::size_t limit, std::size_t failed, std::size_t tried);

// The compact index file text: {"objects":{name:{"hash":…|null,"size":n},…}} in index order.
[[nodiscard]] std::string index_file_text(const AssetFilesResponse& index);

// One object: the verified download (SHA-1 of the signed index) to
// objects/<first two>/<hash>, then the counters and, when due, one progress report.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> download_worker(std::shared_ptr<AssetsContext> context,
                                                                              AssetObject object);

[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> sync_assets(
    std::shared_ptr<SyncSession> session, std::optional<qh_rt::Task<std::expected<AssetPlan, SyncError>>> plan,
    AssetsTiming timing = {});

// The step as the run calls it: the session and this step's planning handle of the run.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> assets_step(pipeline::RunState& run);

}  // namespace qh_sync::assets
