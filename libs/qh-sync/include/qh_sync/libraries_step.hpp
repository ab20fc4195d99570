// The libraries step of a synchronisation run: removes the wrong library files the
// plan found and downloads the planned libraries, at most eight at a time, each
// verified against the signed manifest's digest (never the unsigned list's).
//
//   auto done = co_await qh_sync::libraries::sync_libraries(session, std::move(plans.libraries));
//   // serial mode: sync_libraries(session, std::nullopt) plans inline
//
// A library that must be downloaded but is not in the signed manifest stops the run
// (LibraryNotSigned) before anything is requested for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "qh_rt/task.hpp"
#include "qh_sync/error.hpp"
#include "qh_sync/library_plan.hpp"
#include "qh_sync/manifest.hpp"
#include "qh_sync/session.hpp"

namespace qh_sync::pipeline {
struct RunState;
}  // namespace qh_sync::pipeline

namespace qh_sync::libraries {

// Shared read-only by the downloads of one step.
struct DownloadContext {
  std::filesystem::path folder;
  std::shared_ptr<const SyncSession> session;
  std::shared_ptr<const FileManifest> manifest;
  std::shared_ptr<std::atomic<std::uint64_t>> done;
  std::uint64_t total = 0;
};

// The verified download of one file of the list into the context's folder, its digest
// from the signed libraries (or, when native, natives) section; a refused name is
// UnsafePath and a file the section lacks is LibraryNotSigned (NativeNotSigned), both
// before any request. Gives the file's path.
[[nodiscard]] asio::awaitable<std::expected<std::filesystem::path, SyncError>> fetch_signed(
    std::shared_ptr<const DownloadContext> context, LibraryFile file, bool native);

// Raises the done counter and reports the file (stage fileName, DownloadingMods, done/total).
void report_done(const DownloadContext& context, const std::string& file_name);

// One library: refused name → UnsafePath, not in the signed libraries section →
// LibraryNotSigned (no request), else the verified download and one progress report
// (stage fileName, DownloadingMods, done/total).
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> download_worker(
    std::shared_ptr<const DownloadContext> context, LibraryFile library);

using Worker = asio::awaitable<std::expected<void, SyncError>> (*)(std::shared_ptr<const DownloadContext>, LibraryFile);

// Runs `worker` over the files (the first entry for each target only), at most `limit`
// at a time, stopping at the first failure in time, which is the result. Shared with
// the natives step.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> download_files(std::shared_ptr<SyncSession> session,
                                                                             std::filesystem::path folder,
                                                                             FileManifest manifest,
                                                                             std::vector<LibraryFile> files,
                                                                             std::size_t limit, Worker worker);

// The signed manifest, home/libraries created, then the downloads (8 at a time, the
// first failure in time stops starting new ones and is the result). A fileName
// listed twice is fetched once.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> download_libraries(
    std::shared_ptr<SyncSession> session, std::vector<LibraryFile> to_download);

// The step: the plan (from the background task, or computed here without one), the
// stale files removed (failures ignored), then download_libraries when anything is
// planned; with nothing planned the manifest isn't asked for and no folder is made.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> sync_libraries(
    std::shared_ptr<SyncSession> session, std::optional<qh_rt::Task<std::expected<LibraryPlan, SyncError>>> plan);

// The step as the run calls it: the session and this step's planning handle of the run.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> libraries_step(pipeline::RunState& run);

}  // namespace qh_sync::libraries
