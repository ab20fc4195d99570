/*
 * Turns a progress report into the label and the whole percentage that a bar shows, using the
 * phase's default label when the report has no detail.
 */
#include "qh_sync/progress.hpp"

#include <cmath>

namespace qh_sync {

std::string_view default_label(SyncPhase phase) {
  switch (phase) {
    case SyncPhase::CheckingFiles: return "Проверка файлов";
    case SyncPhase::DownloadingMods: return "Скачивание модов";
    case SyncPhase::LoadingResources: return "Загрузка ресурсов";
    case SyncPhase::InstallingMods: return "Установка модов";
    case SyncPhase::InstallingJava: return "Установка Java";
    case SyncPhase::Launching: return "Запуск игры";
    case SyncPhase::Failed: return "Ошибка загрузки";
  }
  // Reached only for a value outside the enum, as the switch covers the named phases.
  return "Проверка файлов";
}

ProgressReading read_progress(const SyncProgress& progress) {
  ProgressReading reading;
  reading.label = progress.detail ? *progress.detail : std::string(default_label(progress.phase));
  double percent = 0.0;
  // Launching wins over a given percentage, and a given percentage wins over the counts. With none
  // of them and a total of zero, the result stays 0.
  if (progress.phase == SyncPhase::Launching) {
    percent = 100.0;
  } else if (progress.percent) {
    percent = *progress.percent;
  } else if (progress.total != 0) {
    percent = static_cast<double>(progress.done) / static_cast<double>(progress.total) * 100.0;
  }
  // std::round takes halves away from zero; the result is clamped to what a bar shows.
  const double rounded = std::isfinite(percent) ? std::round(percent) : 0.0;
  // The limits are tested before the cast, because converting a negative or too large double to an
  // unsigned integer is undefined. 1 of 8 is 12.5 and shows as 13.
  reading.percent = rounded <= 0.0 ? 0u : rounded >= 100.0 ? 100u : static_cast<std::uint32_t>(rounded);
  return reading;
}

}  // namespace qh_sync
