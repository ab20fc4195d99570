// The progress record of the synchronisation and the launch, handed to the
// session's progress callback (which the launch turns into its progress event).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qh_sync {

enum class SyncPhase : std::uint8_t {
  CheckingFiles = 0,
  DownloadingMods = 1,
  LoadingResources = 2,
  InstallingMods = 3,
  InstallingJava = 4,
  Launching = 5,
  Failed = 6,
};

struct SyncProgress {
  std::optional<double> percent;
  std::optional<double> speed_mb_s;
  std::optional<std::uint64_t> remaining_s;
  std::string stage;
  std::optional<std::string> detail;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  SyncPhase phase = SyncPhase::CheckingFiles;
};

// Called from several worker threads at once.
using ProgressCallback = std::function<void(const SyncProgress&)>;

}  // namespace qh_sync
