/*
 * Fetches the override archives one after another and unpacks each into its section's folder.
 * apply_zip_overrides first asks for the mods backup, which is made once per session, then gets
 * the manifest and runs apply_archive along kArchives, stopping at the first failure; sections
 * unpacked before it stay as they are. apply_archive downloads to a ZIP in the home folder and
 * unpacks it on the blocking pool. Meanwhile the download's callback feeds an ArchiveReporter,
 * which turns byte counts into session progress.
 */
#include <array>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/this_coro.hpp>
#include <fmt/core.h>

#include "qh_base/try.hpp"
#include "qh_log/log.hpp"
#include "qh_net/speed.hpp"
#include "qh_rt/blocking.hpp"
#include "qh_sync/overrides_step.hpp"
#include "qh_sync/zipx.hpp"
#include "step_support.hpp"

namespace qh_sync::overrides {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The size of an empty ZIP archive: anything smaller is no archive at all.
constexpr std::uintmax_t kEmptyZipSize = 22;
constexpr double kBytesPerMb = 1048576.0;

struct Archive {
  std::string_view name;
  OverrideSection section;
};
// The order matters: a run without all sections takes just the first two.
constexpr std::array<Archive, 4> kArchives = {Archive{"mods.zip", OverrideSection::Mods},
                                              Archive{"resourcepacks.zip", OverrideSection::Resourcepacks},
                                              Archive{"config.zip", OverrideSection::Config},
                                              Archive{"other.zip", OverrideSection::Other}};

// The byte progress of one archive's download, reported through the session.
struct ArchiveReporter {
  std::shared_ptr<const SyncSession> session;
  std::string name;
  std::uint64_t index = 0;
  std::uint64_t count = 0;
  Clock::duration interval{};
  // Guards the meter alone, apart from report_mutex, so measuring doesn't wait for a report being
  // delivered.
  std::mutex meter_mutex;
  qh_net::SpeedMeter meter;
  std::mutex report_mutex;
  std::optional<Clock::time_point> last_report;

  void on_progress(std::uint64_t received, std::uint64_t total, std::uint32_t percent) {
    const auto now = Clock::now();
    double speed = 0.0;
    {
      std::lock_guard lock(meter_mutex);
      // Recorded on every call, including those whose report is dropped below, so the average sees
      // all the bytes.
      meter.record(received, now);
      speed = meter.average;
    }
    std::lock_guard lock(report_mutex);
    // Too early a report is dropped, but 100 percent gets through whatever the interval. With an
    // interval of 200 ms and a report at 0 ms, 40 percent at 120 ms is dropped and 100 percent at
    // 150 ms is sent.
    if (percent <= 99 && last_report && now - *last_report < interval) return;
    last_report = now;
    SyncProgress progress(fmt::format("{}: {:.1f}/{:.1f} МБ", name, static_cast<double>(received) / kBytesPerMb,
                                      static_cast<double>(total) / kBytesPerMb),
                          SyncPhase::InstallingMods, count);
    progress.percent = percent;
    progress.speed_mb_s = speed;
    // Guards against a division by zero and against the unsigned difference wrapping. With 10 MiB
    // of 30 received at a speed of 4, 20 MiB are left, which gives 5 seconds.
    if (received < total && speed > 0.0) {
      progress.remaining_s = static_cast<double>(total - received) / (kBytesPerMb * speed);
    }
    // Counts the archives finished before this one: during the second of four it is 1 of 4.
    progress.done = index;
    session->report(progress);
  }
};

// The archive's address: the manifest's "url" when it is a "/public/…" path, else
// "/public/" + name, under the API base.
std::string archive_url(std::string_view api_base, const ManifestZipEntry* entry, std::string_view name) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  std::string path = "/public/" + std::string(name);
  if (entry != nullptr && entry->url && entry->url->size() > 7 && entry->url->starts_with("/public/")) path = *entry->url;
  return std::string(api_base) + path;
}

// Downloads, checks and unpacks one archive; one under 22 bytes is skipped.
asio::awaitable<std::expected<void, SyncError>> apply_archive(std::shared_ptr<SyncSession> session,
                                                              const FileManifest& manifest, Archive archive,
                                                              std::uint64_t index, std::uint64_t count,
                                                              ZipTiming timing) {
  const std::string name(archive.name);
  const fs::path temp = session->home_dir / name;
  const fs::path target = section_dir(archive.section, session->game_dir);
  // Points into the manifest held by apply_zip_overrides, whose frame outlives this coroutine;
  // null when the manifest has no entry for this archive.
  const ManifestZipEntry* entry = manifest.zips.find(name);

  // Shared because the progress callback keeps its own reference; the mutexes also make the
  // reporter impossible to copy or move.
  auto reporter = std::make_shared<ArchiveReporter>();
  reporter->session = session;
  reporter->name = name;
  reporter->index = index;
  reporter->count = count;
  reporter->interval = timing.report_interval;
  reporter->meter = qh_net::SpeedMeter(Clock::now());
  session::FileDownload file;
  file.url = archive_url(session->api.base_url, entry, name);
  file.target = temp;
  file.label = name;
  if (entry != nullptr) {
    file.expected = entry->sha256;
    file.size = session::known_size(entry->size);
  }
  file.kind = qh_hash::digest::HashAlgorithm::Sha256;
  file.attempts = 3;
  file.progress = [reporter](std::uint64_t received, std::uint64_t total, std::uint32_t percent) {
    reporter->on_progress(received, total, percent);
  };
  QH_CO_TRY_VOID(co_await session::download_verified(session, std::move(file)));

  std::error_code ec;
  const std::uintmax_t size = fs::file_size(temp, ec);
  // A skipped archive counts as success, so the loop in apply_zip_overrides goes on to the next
  // one.
  if (ec || size < kEmptyZipSize) {
    qh_log::warn("[UpdateController] {} is too small ({} bytes), skipping", name, ec ? 0 : size);
    fs::remove(temp, ec);
    co_return std::expected<void, SyncError>{};
  }
  // The folder for the Other section is not created here; for the rest a missing one is made
  // before unpacking.
  if (archive.section != OverrideSection::Other && !fs::exists(fs::status(target, ec))) {
    if (auto made = co_await detail::make_folder(target); !made) co_return made;
  }
  SyncProgress unpacking("Распаковка " + name + "...", SyncPhase::InstallingMods, count);
  // Held at 99, as the archive is downloaded but not yet in place.
  unpacking.percent = 99.0;
  unpacking.done = index;
  session->report(unpacking);
  // Captures by value, because the task runs on another thread.
  auto unpack = [section = archive.section, temp, target] { return zipx::extract_zip_task(section, temp, target); };
  const auto executor = co_await asio::this_coro::executor;
  auto task = qh_rt::spawn(executor, qh_rt::run_blocking(std::move(unpack)));
  auto unpacked = co_await task.join();
  // Two layers of failure: this one is the task itself ending abnormally, the next is the error
  // that the unpacking returned.
  if (!unpacked) co_return std::unexpected(SyncError{SyncError::Other{unpacked.error().to_string()}});
  if (!*unpacked) co_return std::unexpected(std::move(unpacked->error()));
  fs::remove(temp, ec);
  co_return std::expected<void, SyncError>{};
}

}  // namespace

asio::awaitable<std::expected<void, SyncError>> apply_zip_overrides(std::shared_ptr<SyncSession> session,
                                                                    bool all_sections, ZipTiming timing) {
  (void)co_await session::backup_mods(session);
  auto manifest = co_await session->manifest();
  if (!manifest) co_return std::unexpected(std::move(manifest).error());
  // Two covers mods and resourcepacks; four adds config and other.
  const std::size_t count = all_sections ? 4 : 2;
  for (std::size_t i = 0; i < count; ++i) {
    // Looked at between archives, so that a cancelled run doesn't start another download.
    if (session->cancel.is_cancelled()) co_return std::unexpected(SyncError{SyncError::Cancelled{}});
    const Archive archive = kArchives[i];
    auto applied = co_await apply_archive(session, *manifest, archive, i, count, timing);
    if (applied) continue;
    std::error_code ignored;
    // apply_archive removes its ZIP when it succeeds or skips; after a failure that is done here,
    // and a file that was never created is no problem.
    fs::remove(session->home_dir / std::string(archive.name), ignored);
    // Cancellation keeps its own error kind instead of being wrapped as a failed fetch, so callers
    // can still tell the two apart.
    if (applied.error().is_cancelled()) co_return std::unexpected(SyncError{SyncError::Cancelled{}});
    co_return std::unexpected(
        SyncError{SyncError::FetchOrUnpack{std::string(archive.name), applied.error().to_string()}});
  }
  co_return std::expected<void, SyncError>{};
}

}  // namespace qh_sync::overrides
