// The progress record of the synchronisation and the launch, handed to the
// session's progress callback (which the launch turns into its progress event).
//
//   session->report(qh_sync::SyncProgress("Ресурсы игры", qh_sync::SyncPhase::CheckingFiles, 1)
//                       .with_detail("Проверка ресурсов..."));
//   qh_sync::ProgressReading r = qh_sync::read_progress(p);   // label and whole percentage
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
  SyncProgress() = default;
  // done 0; percent, speed, remaining time and detail absent.
  SyncProgress(std::string stage_, SyncPhase phase_, std::uint64_t total_)
      : stage(std::move(stage_)), total(total_), phase(phase_) {}

  // Replaces the detail line; the stage stays.
  [[nodiscard]] SyncProgress with_detail(std::string_view text) && {
    detail = std::string(text);
    return std::move(*this);
  }
  [[nodiscard]] SyncProgress with_detail(std::string_view text) const& {
    SyncProgress copy = *this;
    copy.detail = std::string(text);
    return copy;
  }

  std::optional<double> percent;
  std::optional<double> speed_mb_s;
  std::optional<double> remaining_s;
  std::string stage;
  std::optional<std::string> detail;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  SyncPhase phase = SyncPhase::CheckingFiles;
};

// Called from several worker threads at once.
using ProgressCallback = std::function<void(const SyncProgress&)>;

// The phase's own label: "Проверка файлов", "Скачивание модов", "Загрузка ресурсов",
// "Установка модов", "Установка Java", "Запуск игры", "Ошибка загрузки".
[[nodiscard]] std::string_view default_label(SyncPhase phase);

// How the receiver shows a record.
struct ProgressReading {
  std::string label;      // the detail when present, else the phase's label
  std::uint32_t percent;  // 100 when launching; else percent, else done/total rounded; 0 for total 0
};

[[nodiscard]] ProgressReading read_progress(const SyncProgress& progress);

}  // namespace qh_sync
