/*
 * Carries out a library plan: stale files are deleted, then the planned ones are downloaded a few
 * at a time, each against the digest found in the manifest. The plan comes from a task started
 * earlier or is computed on the spot. The downloading part is shared with the natives step, which
 * passes its own worker, folder and limit and reuses the same context, with its counter for
 * progress. The folder must exist before the workers start, and the step is finished only after
 * all downloads have succeeded.
 */
#include "qh_sync/libraries_step.hpp"

#include <system_error>
#include <utility>

#include "qh_base/try.hpp"
#include "qh_rt/blocking.hpp"
#include "qh_sync/parallel.hpp"
#include "qh_sync/signed_file_hash.hpp"
#include "qh_sync/run.hpp"
#include "step_support.hpp"

namespace qh_sync::libraries {
namespace {

constexpr std::size_t kDownloadLimit = 8;
constexpr std::uint32_t kAttempts = 3;

}  // namespace

// The digest and the size come from the manifest; those in the library list are not used here,
// only its URL and file name are. A file with no digest in its manifest section is refused before
// any request is made. Success returns the full path of the file, which the natives worker then
// unpacks.
asio::awaitable<std::expected<std::filesystem::path, SyncError>> fetch_signed(std::shared_ptr<const DownloadContext> context,
                                                                              LibraryFile file, bool native) {
  auto target = qh_security::safe_join(context->folder, file.file_name);
  if (!target) co_return std::unexpected(SyncError{SyncError::UnsafePath{std::move(target.error())}});
  auto signed_hash = signed_file_hash(*context->manifest, native ? HashedSection::Natives : HashedSection::Libraries,
                                      file.file_name);
  if (!signed_hash) {
    if (native) co_return std::unexpected(SyncError{SyncError::NativeNotSigned{file.file_name}});
    co_return std::unexpected(SyncError{SyncError::LibraryNotSigned{file.file_name}});
  }
  session::FileDownload download;
  download.url = file.url.value_or("");
  download.target = *target;
  download.label = file.file_name;
  download.expected = std::move(signed_hash->digest);
  download.kind = signed_hash->algorithm;
  download.attempts = kAttempts;
  // When the section has no entry under this name, the download keeps its default size.
  if (const FileEntry* entry = (native ? context->manifest->natives : context->manifest->libraries).find(file.file_name))
    download.size = session::known_size(entry->size);
  QH_CO_TRY_VOID(co_await session::download_verified(context->session, std::move(download)));
  co_return std::move(*target);
}

void report_done(const DownloadContext& context, const std::string& file_name) {
  SyncProgress progress;
  progress.stage = file_name;
  progress.phase = SyncPhase::DownloadingMods;
  // fetch_add returns the count before the addition, so the one that finishes after four others
  // reports 5. The counter is atomic because workers finish independently, and each of them gets
  // its own number.
  progress.done = context.done->fetch_add(1) + 1;
  progress.total = context.total;
  context.session->report(progress);
}

asio::awaitable<std::expected<void, SyncError>> download_worker(std::shared_ptr<const DownloadContext> context,
                                                                LibraryFile library) {
  QH_CO_TRY_VOID(co_await fetch_signed(context, library, false));
  report_done(*context, library.file_name);
  co_return std::expected<void, SyncError>{};
}

// Runs the worker once for each distinct target. The default here is to stop at the first failure,
// and that error becomes the result.
asio::awaitable<std::expected<void, SyncError>> download_files(std::shared_ptr<SyncSession> session,
                                                               std::filesystem::path folder, FileManifest manifest,
                                                               std::vector<LibraryFile> files, std::size_t limit,
                                                               Worker worker) {
  // Two entries for one file would write it from two tasks at once.
  auto items = parallel::keep_first_per_target(
      std::move(files), [&folder](const LibraryFile& l) { return detail::target_key(folder, l.file_name); });
  auto context = std::make_shared<DownloadContext>();
  context->folder = std::move(folder);
  context->session = std::move(session);
  context->manifest = std::make_shared<const FileManifest>(std::move(manifest));
  // Workers see the context as const; the counter sits behind a pointer and can still advance.
  context->done = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Counted after duplicates are dropped, so that the progress can reach its total: three entries
  // of which two share a target give 2.
  context->total = items.size();
  std::shared_ptr<const DownloadContext> shared = context;
  auto run_one = [shared, worker](const LibraryFile& file) { return worker(shared, file); };
  QH_CO_TRY_VOID(
      co_await parallel::run_downloads(std::move(items), limit, parallel::FailureMode::StopAtFirst, run_one));
  co_return std::expected<void, SyncError>{};
}

asio::awaitable<std::expected<void, SyncError>> download_libraries(std::shared_ptr<SyncSession> session,
                                                                   std::vector<LibraryFile> to_download) {
  auto manifest = co_await session->manifest();
  if (!manifest) co_return std::unexpected(std::move(manifest).error());
  // The path is taken now because the session pointer is moved away in the download call below.
  const std::filesystem::path folder = session->home_dir / "libraries";
  if (auto made = co_await detail::make_folder(folder); !made) co_return made;
  auto downloaded = co_await download_files(std::move(session), folder, std::move(*manifest), std::move(to_download),
                                    kDownloadLimit, &download_worker);
  if (downloaded) co_await detail::finish_step(folder);
  co_return downloaded;
}

asio::awaitable<std::expected<void, SyncError>> sync_libraries(
    std::shared_ptr<SyncSession> session, std::optional<qh_rt::Task<std::expected<LibraryPlan, SyncError>>> handle) {
  auto compute = [session] { return plan_libraries(session); };
  auto plan = co_await pipeline::await_plan(handle, compute);
  if (!plan) co_return std::unexpected(std::move(plan).error());
  // Files that failed their check go before the downloads begin. A removal error is passed over,
  // since the library is on the download list in any case.
  if (!plan->stale_paths.empty()) {
    auto remove_stale = [paths = std::move(plan->stale_paths)] {
      for (const auto& path : paths) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
      }
    };
    co_await qh_rt::run_blocking(std::move(remove_stale));
  }
  // With nothing to fetch, neither the manifest is requested nor the folder created.
  if (plan->to_download.empty()) co_return std::expected<void, SyncError>{};
  co_return co_await download_libraries(std::move(session), std::move(plan->to_download));
}

// This is a plain function, not a coroutine, so the exchange takes place at the call and not at
// the first await. It leaves the run without a plan, so the same task can't be awaited twice.
asio::awaitable<std::expected<void, SyncError>> libraries_step(pipeline::RunState& run) {
  return sync_libraries(run.session(), std::exchange(run.libraries_plan, std::nullopt));
}

}  // namespace qh_sync::libraries
