// Installing one add-on of the signed list: its jars placed in mods under their
// add-on names (downloaded only when not already there with the listed digest),
// progress as percent and speed, and the add-on recorded in the state file.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "qh_addons/addon_files.hpp"
#include "qh_addons/addon_list.hpp"
#include "qh_addons/operations.hpp"
#include "qh_base/try.hpp"
#include "qh_log/log.hpp"
#include "qh_net/speed.hpp"

namespace qh_addons::service {
namespace {

using Clock = std::chrono::steady_clock;

// A listed size as bytes to count: a negative size counts as nothing.
std::uint64_t counted(std::int64_t size) { return size > 0 ? static_cast<std::uint64_t>(size) : 0; }

// Sums saturate at the largest value instead of wrapping.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// done / total as a percent byte: rounded half away from zero, kept within 0..255.
std::uint8_t percent_byte(std::uint64_t done, std::uint64_t total) {
  const double percent = std::round(static_cast<double>(done) / static_cast<double>(total) * 100.0);
  return static_cast<std::uint8_t>(std::clamp(percent, 0.0, 255.0));
}

struct SharedMeter {
  std::mutex mutex;
  qh_net::SpeedMeter meter;

  double average() {
    std::lock_guard lock(mutex);
    return meter.average;
  }
};

// What one file's download reports through: the shared meter, this file's last
// report, and the totals at the file's start.
struct FileReporter {
  std::shared_ptr<SharedMeter> meter;
  AddonProgressFn progress;
  std::uint64_t done_at_start = 0;
  std::uint64_t total = 0;
  std::mutex last_mutex;
  Clock::time_point last_report = Clock::now() - std::chrono::seconds(1);

  void operator()(std::uint64_t received, std::uint32_t own_percent) {
    const auto now = Clock::now();
    const std::uint64_t so_far = add_saturating(done_at_start, received);
    {
      std::lock_guard lock(meter->mutex);
      meter->meter.record(so_far, now);
    }
    std::lock_guard lock(last_mutex);
    if (own_percent <= 99 && now - last_report < std::chrono::milliseconds(200)) return;
    last_report = now;
    const std::uint8_t percent =
        total == 0 ? static_cast<std::uint8_t>(std::min<std::uint32_t>(own_percent, 255)) : percent_byte(so_far, total);
    progress(percent, meter->average());
  }
};

asio::awaitable<std::expected<void, AddonError>> install_locked(const AddonsContext& context,
                                                                const std::filesystem::path& game_dir,
                                                                const std::string& slug,
                                                                const AddonProgressFn& progress) {
  auto list = co_await fetch_signed_addon_list(context);
  if (!list) co_return std::unexpected(list.error());
  const auto found = std::find_if(list->begin(), list->end(), [&](const AddonDto& a) { return a.slug == slug; });
  if (found == list->end()) co_return std::unexpected(AddonError{AddonError::NotInSignedList{}});
  const AddonDto addon = *found;

  const auto mods = game_dir / "mods";
  QH_CO_TRY_VOID(create_mods_folder(mods));

  const std::vector<AddonFileDto> files = addon.files.value_or(std::vector<AddonFileDto>{});
  std::uint64_t total = 0;
  for (const auto& f : files) total = add_saturating(total, counted(f.size));
  auto meter = std::make_shared<SharedMeter>();
  const auto report_after_file = [&](std::uint64_t done) {
    progress(total == 0 ? 100 : percent_byte(done, total), meter->average());
  };

  progress(0, 0.0);
  std::uint64_t done = 0;
  for (const auto& file : files) {
    const std::string name = file.file_name.value_or("");
    const auto paths = addon_paths_in(mods, name, "install");
    if (!paths) co_return std::unexpected(AddonError{AddonError::InvalidFileName{name}});
    const std::string expected = file.sha256.value_or("");

    if (co_await file_hash_matches(context.hash_cache, paths->prefixed, expected)) {
      qh_log::info("[IPC] Addon file already present (shared jar): {}", name);
    } else {
      auto reporter = std::make_shared<FileReporter>();
      reporter->meter = meter;
      reporter->progress = progress;
      reporter->done_at_start = done;
      reporter->total = total;
      auto on_bytes = [reporter](std::uint64_t received, std::uint64_t, std::uint32_t own) { (*reporter)(received, own); };
      AddonDownload download{.name = name, .target = paths->prefixed, .sha256 = expected, .progress = on_bytes,
                             .size = file.size};
      QH_CO_TRY_VOID(co_await download_addon_file(context, std::move(download)));
      qh_log::info("[IPC] Addon file installed: {}", addon_file_name(name));
    }
    // The copy an older launcher kept under the plain name goes only now that the
    // prefixed jar is in place.
    ::unlink(paths->plain.c_str());
    done = add_saturating(done, counted(file.size));
    report_after_file(done);
  }
  progress(100, meter->average());

  auto installed = state::load_addons_state(context.data_dir);
  state::upsert_installed(installed, slug, installed_from_dto(addon));
  state::save_addons_state(context.data_dir, installed);
  co_return std::expected<void, AddonError>{};
}

}  // namespace

asio::awaitable<std::expected<void, AddonError>> install_addon(AddonsContext context, std::filesystem::path game_dir,
                                                               std::string slug, AddonProgressFn progress) {
  if (!progress) progress = [](std::uint8_t, double) {};
  auto guard = co_await context.lock->lock();
  auto outcome = co_await install_locked(context, game_dir, slug, progress);
  if (!outcome) qh_log::error("[IPC] Failed to download addon: {}", to_string(outcome.error()));
  co_return outcome;
}

}  // namespace qh_addons::service
