/*
 * Brings the native libraries up to date as one set: if the plan finds any change, the old ones
 * are removed and every selected archive is downloaded again and unpacked. Downloads go through
 * the shared code of the library step, with a worker that also extracts the archive and deletes
 * it. The marker file ties the runs together: it goes before the first download and is written
 * again only after all archives have succeeded, so a run that was cut off is repeated by the next
 * one. Temporary files and archives are swept both before and after the downloads.
 */
#include "qh_sync/natives_step.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include <asio/this_coro.hpp>

#include "qh_base/utf8.hpp"
#include "qh_base/ascii.hpp"
#include "qh_base/fd.hpp"
#include "qh_base/try.hpp"
#include "qh_hash/remove.hpp"
#include "qh_log/log.hpp"
#include "qh_paths/files.hpp"
#include "qh_paths/text.hpp"
#include "qh_rt/blocking.hpp"
#include "qh_sync/flush.hpp"
#include "qh_sync/parallel.hpp"
#include "qh_sync/zipx.hpp"
#include "qh_sync/run.hpp"
#include "leftovers.hpp"
#include "step_support.hpp"
#include "zip_entry.hpp"

namespace qh_sync::natives {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kDownloadLimit = 4;
constexpr std::uint32_t kRemoveAttempts = 5;
// A native library being written, until it is renamed to its own name.
constexpr std::string_view kTempPattern = ".native-XXXXXX";

SyncError other(std::string text) { return SyncError{SyncError::Other{std::move(text)}}; }

// Splits at either separator, since archive entries may use both: "linux\x64/liba.so" gives
// "liba.so".
std::string_view base_name_of(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

}  // namespace

// Only the part after the last dot counts, in any case: "A.DLL" passes, while "liba.so.1" and
// "liba." don't.
bool has_native_extension(std::string_view base_name) {
  const std::size_t dot = base_name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == base_name.size()) return false;
  const std::string ext = qh_base::ascii_lower(base_name.substr(dot + 1));
  return ext == "so" || ext == "dll" || ext == "dylib" || ext == "jnilib";
}

// Unpacks flat: "linux/x64/liba.so" lands directly in the natives folder as "liba.so", and entries
// that aren't native libraries are skipped. The limits are checked against the whole archive
// before anything is written. An error further on returns at once and leaves the files already
// extracted in place.
std::expected<std::uint64_t, SyncError> extract_native_archive(const fs::path& archive_path, const fs::path& natives_dir,
                                                               const zipx::ExtractLimits& limits) {
  auto archive = QH_TRY(zipx::open_zip(archive_path));
  QH_TRY_VOID(zipx::check_limits(archive, limits));
  zip* za = archive.raw();
  std::uint64_t written = 0;
  const std::uint64_t count = archive.entry_count();
  for (std::uint64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, i, 0, &st) != 0) return std::unexpected(other(zip_strerror(za)));
    auto name = QH_TRY(archive.name(i));
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;
    const std::string_view base = base_name_of(name);
    if (!has_native_extension(base)) continue;
    // libzip flags which fields of the stat are filled in; without the size flag the field must
    // not be read, and 0 is passed on.
    const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    QH_TRY_VOID(detail::write_entry_file(za, i, natives_dir / std::string(base),
                                          {declared, (natives_dir / std::string(kTempPattern)).string(), 0644,
                                           other("entry is larger than its declared size")}));
    ++written;
  }
  return written;
}

// Takes the markers away along with the libraries. If the old manifest marker stayed, a run cut
// off later could be mistaken for a complete one. Other files in the folder are kept, and a file
// that can't be removed is logged without stopping the rest.
void remove_stale_natives(const fs::path& natives_dir) {
  std::error_code ec;
  fs::directory_iterator it(natives_dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = qh_base::utf8_lossy(it->path().filename().string());
    if (!has_native_extension(name) && name != ".natives-manifest" && name != ".macos-signed") continue;
    std::error_code removed;
    fs::remove(it->path(), removed);
    if (removed) {
      qh_log::warn("[UpdateController] Failed to remove native {}: {}", name, removed.message());
    }
  }
}

// Must not run while downloads are under way: it deletes temporary files, the archives themselves
// and the folders they leave empty, all of which a worker may be using.
void remove_leftovers(const fs::path& natives_dir, const std::vector<LibraryFile>& natives) {
  detail::remove_own_files(natives_dir, [](std::string_view name) {
    // The last six characters of the pattern are replaced when the file is made, so a match is any
    // name of 14 characters that starts with ".native-".
    return name.size() == kTempPattern.size() && name.starts_with(kTempPattern.substr(0, kTempPattern.size() - 6));
  });
  for (const auto& library : natives) {
    auto archive = qh_security::safe_join(natives_dir, library.file_name);
    if (!archive) continue;
    std::error_code ec;
    // The link itself is examined, not its target, so a link standing in the archive's place is
    // left alone.
    if (fs::is_regular_file(fs::symlink_status(*archive, ec))) fs::remove(*archive, ec);
    detail::remove_empty_folders(archive->parent_path(), natives_dir);
  }
}

// Fetches one archive, unpacks it and deletes it. The file is reported as done only after that, so
// progress counts extracted archives and not just downloaded ones.
asio::awaitable<std::expected<void, SyncError>> download_worker(std::shared_ptr<const NativesContext> context,
                                                                LibraryFile library) {
  auto target = co_await libraries::fetch_signed(context, library, true);
  if (!target) co_return std::unexpected(std::move(target).error());
  // The job owns copies of all it needs and doesn't depend on the worker's locals.
  auto unpack = [archive = *target, folder = context->folder, limits = context->session->limits.natives] {
    return extract_native_archive(archive, folder, limits);
  };
  const auto executor = co_await asio::this_coro::executor;
  auto task = qh_rt::spawn(executor, qh_rt::run_blocking(std::move(unpack)));
  auto unpacked = co_await task.join();
  // Two layers of failure: the outer one is a task that ended abnormally, turned here into an
  // ordinary error; the inner one is the extraction's own.
  if (!unpacked) co_return std::unexpected(other(unpacked.error().to_string()));
  if (!*unpacked) co_return std::unexpected(std::move(unpacked->error()));

  // The archive's folders ("org/lwjgl/…") go once every download has ended: other
  // archives may be on their way into them.
  (void)co_await qh_hash::remove::remove_with_retry(*target, kRemoveAttempts, 100ms);
  libraries::report_done(*context, library.file_name);
  co_return std::expected<void, SyncError>{};
}

asio::awaitable<std::expected<void, SyncError>> sync_natives(
    std::shared_ptr<SyncSession> session, std::optional<qh_rt::Task<std::expected<NativesPlan, SyncError>>> handle) {
  session->report(SyncProgress("Нативные библиотеки", SyncPhase::CheckingFiles, 1).with_detail("Проверка библиотек..."));
  auto compute = [session] { return plan_natives(session); };
  auto plan = co_await pipeline::await_plan(handle, compute);
  if (!plan) co_return std::unexpected(std::move(plan).error());
  const fs::path folder = session->home_dir / "natives";
  {
    // Runs ahead of the test for changes, so remains of an interrupted run are cleared even when
    // there is nothing to download. The list is copied because the plan is still needed.
    auto clean = [folder, natives = plan->natives] { remove_leftovers(folder, natives); };
    (void)co_await qh_rt::run_blocking(std::move(clean));
  }
  // An empty selection also ends here, before the cleaning, so natives already in the folder stay.
  if (plan->unchanged || plan->natives.empty()) co_return std::expected<void, SyncError>{};

  if (auto made = co_await detail::make_folder(folder); !made) co_return made;
  {
    // The old set and its marker go before the first download; from here until the marker is
    // written again, the folder doesn't count as complete.
    auto clean = [folder] { remove_stale_natives(folder); };
    const auto executor = co_await asio::this_coro::executor;
    auto task = qh_rt::spawn(executor, qh_rt::run_blocking(std::move(clean)));
    (void)co_await task.join();  // an abnormal end of the cleaning is passed over
  }
  auto manifest = co_await session->manifest();
  if (!manifest) co_return std::unexpected(std::move(manifest).error());
  auto downloaded = co_await libraries::download_files(session, folder, std::move(*manifest), plan->natives,
                                                       kDownloadLimit, &download_worker);
  {
    // No download runs any more: the archives' folders can go.
    auto tidy = [folder, natives = plan->natives] { remove_leftovers(folder, natives); };
    (void)co_await qh_rt::run_blocking(std::move(tidy));
  }
  // Looked at only after the tidying, so a failed run cleans up as well. It leaves without writing
  // the marker.
  if (!downloaded) co_return downloaded;

  // The marker vouches for the files: they reach the disk first.
  auto vouch = [folder, text = std::move(plan->manifest_text)] {
    // A failed write is only logged: the libraries are in place for this run, and the next one,
    // finding no matching marker, extracts them again.
    if (auto written = qh_paths::node::write_atomic(folder / ".natives-manifest", text); !written) {
      qh_log::warn("[UpdateController] Failed to write natives marker: {}", written.error().to_string());
    }
  };
  co_await detail::finish_step(folder, {}, std::move(vouch));
  co_return std::expected<void, SyncError>{};
}

// Takes the plan out of the run at the call itself, as libraries_step does.
asio::awaitable<std::expected<void, SyncError>> natives_step(pipeline::RunState& run) {
  return sync_natives(run.session(), std::exchange(run.natives_plan, std::nullopt));
}

}  // namespace qh_sync::natives
