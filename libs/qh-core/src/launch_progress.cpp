#include <qh_core/launch_progress.hpp>

#include <cmath>

#include <qh_core/core_state.hpp>

namespace qh_core::launch {

using qh_sync::SyncPhase;

LaunchStage interface_stage(SyncPhase phase) noexcept {
  switch (phase) {
    case SyncPhase::DownloadingMods: return LaunchStage::DownloadingMods;
    case SyncPhase::LoadingResources: return LaunchStage::LoadingResources;
    case SyncPhase::InstallingMods: return LaunchStage::InstallingMods;
    case SyncPhase::InstallingJava: return LaunchStage::InstallingJava;
    case SyncPhase::Failed: return LaunchStage::Failed;
    case SyncPhase::CheckingFiles: return LaunchStage::CheckingFiles;
    case SyncPhase::Launching: return LaunchStage::Launching;
  }
  return LaunchStage::CheckingFiles;
}

namespace {

double percent_of(const qh_sync::SyncProgress& p) {
  if (p.phase == SyncPhase::Launching) return 100.0;
  if (p.percent) return *p.percent;
  if (p.total > 0) return std::round(static_cast<double>(p.done) / static_cast<double>(p.total) * 100.0);
  return 0.0;
}

std::string_view hint_of(SyncPhase phase) {
  if (phase == SyncPhase::Launching) return "Игра запускается...";
  if (phase == SyncPhase::Failed) return "Загрузка отменена";
  return "Пожалуйста, подождите";
}

}  // namespace

CoreEvent::Progress progress_event(const qh_sync::SyncProgress& p) {
  CoreEvent::Progress out;
  out.eta = p.remaining_s;
  out.label = p.detail ? *p.detail : std::string(qh_sync::default_label(p.phase));
  out.hint = std::string(hint_of(p.phase));
  out.detail = p.stage;
  out.percent = percent_of(p);
  out.raw_percent = out.percent;
  out.speed = p.speed_mb_s.value_or(0.0);
  out.busy = p.phase == SyncPhase::DownloadingMods || p.phase == SyncPhase::LoadingResources ||
             p.phase == SyncPhase::InstallingMods || p.phase == SyncPhase::InstallingJava;
  out.launching = p.phase == SyncPhase::Launching;
  out.phase = interface_stage(p.phase);
  return out;
}

void publish_progress(CoreState& state, const qh_sync::SyncProgress& progress) {
  emit_event(state, progress_event(progress));
}

}  // namespace qh_core::launch
