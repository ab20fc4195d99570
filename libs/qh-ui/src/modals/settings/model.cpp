// The settings dialog's rules that need no window: switches by kind, the
// graphics card rows, the card's widths, the slider's mapping between memory
// and pointer, and the dialog's edits of the draft.
#include <algorithm>
#include <cmath>
#include <limits>

#include <qh_logic/rules.hpp>

#include "qh_ui/modals/settings/settings.hpp"

namespace qh_ui::modals::settings {

using qh_core::settings::GpuPreference;
using qh_core::settings::Settings;
using state::settings::SettingsStore;

// A value missing from GPU_CHOICES falls back to the first row, so the result can be used as an
// index as long as the table is not empty.
std::size_t gpu_row(GpuPreference value) {
  for (std::size_t i = 0; i < GPU_CHOICES.size(); ++i) {
    if (GPU_CHOICES[i].value == value) return i;
  }
  return 0;
}

// Returns a reference into `s`, so one switch serves both reading and flipping. The last kind
// breaks out to the final return, which gives every path a result.
bool& toggle_value(Settings& s, ToggleKind kind) {
  switch (kind) {
    case ToggleKind::AutoConnect:
      return s.autoConnect;
    case ToggleKind::SoundsEnabled:
      return s.soundsEnabled;
    case ToggleKind::ReopenLauncher:
      return s.reopenLauncher;
    case ToggleKind::TerminalBgEnabled:
      break;
  }
  return s.terminalBgEnabled;
}

// The cast lets the const version share the switch above. The flag is read and returned as a copy,
// and nothing is written through it.
bool toggle_value(const Settings& s, ToggleKind kind) { return toggle_value(const_cast<Settings&>(s), kind); }

// The width depends on whether ram_advice has something to say for this memory size, so moving the
// slider can change it slightly.
float card_width(std::uint64_t system_memory_mb, std::uint32_t ram) {
  return qh_logic::ram_advice(system_memory_mb, ram) ? 760.0f : 759.19f;
}

// Takes off the card's allowance of 66 and the column gap of 32, then gives the left column 1.1 of
// 2 shares. For a card of 760 that is 662 * 0.55 = 364.1.
float left_column_width(float card) { return (card - 66.0f - 32.0f) * 1.1f * 0.5f; }

// Gives the slider's position from 0 to 1. With limits 2048 and 10240, 4096 gives 2048 / 8192 =
// 0.25. A value below the minimum gives 0 instead of wrapping round in the unsigned subtraction,
// and an empty or reversed range gives 0 too.
float ram_fraction(std::uint32_t ram, const qh_logic::RamSlider& slider) {
  if (slider.max_mb <= slider.min_mb) return 0;
  const std::uint32_t n = ram >= slider.min_mb ? std::min(ram, slider.max_mb) - slider.min_mb : 0;
  return std::min(1.0f, static_cast<float>(n) / static_cast<float>(slider.max_mb - slider.min_mb));
}

// The inverse of ram_fraction, with snapping. The track loses 12 at each end: with x = 0 and width
// 224, a pointer at 65 gives 53 / 200 = 0.265. With limits 2048 and 10240 and a step of 512 that
// is about 4219, which snaps to 4096.
std::uint32_t ram_from_pointer(const qh_gui::Bounds& bounds, float x, const qh_logic::RamSlider& slider) {
  const float usable = bounds.width - 24;
  const float t = usable > 0 ? std::clamp((x - bounds.x - 12) / usable, 0.0f, 1.0f) : 0.0f;
  const double lo = slider.min_mb;
  // If the limits are reversed, both ends become the minimum, so clamp gets a valid range and the
  // result is that minimum.
  const double hi = std::max(slider.max_mb, slider.min_mb);
  const double v = std::clamp(lo + static_cast<double>(t) * (hi - lo), lo, hi);
  const double step = slider.step_mb == 0 ? 1.0 : slider.step_mb;
  // Steps count from the minimum, not from zero, and rounding can pass the maximum: 1000 to 2300
  // in steps of 500 rounds the top to 2500, which the last line cuts back to 2300.
  const double s = lo + std::round((v - lo) / step) * step;
  // Converting a double outside the range of the target integer is undefined in C++, so the value
  // is limited before the cast.
  const double clamped = std::clamp(s, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  return std::min(static_cast<std::uint32_t>(hi), static_cast<std::uint32_t>(clamped));
}

// The result tells the caller whether anything was flipped. Without a draft nothing changes and
// nobody is notified.
bool flip_toggle(SettingsStore& s, ToggleKind kind, qh_gui::Context<SettingsStore>& cx) {
  if (!s.draft) return false;
  bool& value = toggle_value(*s.draft, kind);
  value = !value;
  cx.notify();
  return true;
}

// Returns whether the value differs from before, which choose_gpu uses to decide on the click
// sound. Observers are notified even for the same value.
bool set_gpu_preference(SettingsStore& s, GpuPreference value, qh_gui::Context<SettingsStore>& cx) {
  if (!s.draft) return false;
  const bool changed = s.draft->gpuPreference != value;
  s.draft->gpuPreference = value;
  cx.notify();
  return changed;
}

// Many pointer moves snap to the same amount. The result tells them apart from real changes, so
// set_ram does not play a sound for every pixel.
bool drag_ram(SettingsStore& s, std::uint32_t value, qh_gui::Context<SettingsStore>& cx) {
  if (!s.draft) return false;
  const bool changed = s.draft->ram != value;
  s.draft->ram = value;
  cx.notify();
  return changed;
}

state::overlay::ConfirmRequestTexts change_dir_texts() {
  return {.title = "Изменить папку игры?",
          .message = "Старые файлы игры будут удалены. Моды и ресурспаки будут сохранены и перенесены в новую папку.",
          .confirm_label = "Изменить",
          .cancel_label = "Отмена"};
}

state::overlay::ConfirmRequestTexts reset_dir_texts() {
  return {.title = "Сбросить папку игры?",
          .message = "Папка будет сброшена к значению по умолчанию. Файлы в текущей папке останутся.",
          .confirm_label = "Сбросить",
          .cancel_label = "Отмена"};
}

}  // namespace qh_ui::modals::settings
