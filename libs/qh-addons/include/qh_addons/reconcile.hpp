// The synchronisation's reconcile of the installed add-ons with the signed list:
// unlisted add-on jars go, each installed add-on's jars are checked against the
// list's SHA-256 and fetched again when missing or different, unlisted installed
// add-ons are forgotten, and the state file is rewritten from the list.
//
//   auto done = co_await reconcile_addons(context, game_dir, on_progress, run_token);
//   // success also when the list is unavailable (nothing touched, one INFO line)
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include <qh_addons/context.hpp>
#include <qh_addons/error.hpp>
#include <qh_net/speed.hpp>
#include <qh_rt/cancel.hpp>

namespace qh_addons::service {

struct ReconcileProgress {
  std::optional<double> speed_mb_s;
  std::optional<double> remaining_s;  // only with a speed
  std::string stage;
  double percent = 0.0;

  friend bool operator==(const ReconcileProgress&, const ReconcileProgress&) = default;
};

using ReconcileProgressFn = std::function<void(const ReconcileProgress&)>;

[[nodiscard]] asio::awaitable<std::expected<void, AddonError>> reconcile_addons(AddonsContext context,
                                                                                std::filesystem::path game_dir,
                                                                                ReconcileProgressFn progress,
                                                                                qh_rt::CancellationToken cancel);

// The progress of one file's download: a speed meter and the last report, each
// under its own lock, shared with the download's progress calls.
class FileProgress {
 public:
  using Clock = std::chrono::steady_clock;

  FileProgress(std::string stage, ReconcileProgressFn progress, Clock::time_point now = Clock::now());

  // (bytes done, bytes expected, percent); reports at most every 500 ms, always at
  // more than 99 %, the first call at once.
  void report(std::uint64_t done, std::uint64_t total, std::uint32_t percent, Clock::time_point now = Clock::now());

 private:
  std::mutex m_meter_mutex;
  qh_net::SpeedMeter m_meter;
  std::mutex m_last_mutex;
  Clock::time_point m_last_report;
  std::string m_stage;
  ReconcileProgressFn m_progress;
};

}  // namespace qh_addons::service
