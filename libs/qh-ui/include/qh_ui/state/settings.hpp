// The interface's copy of the launcher settings: the record in force, the
// memory slider, the settings dialog's draft and its "saved" notice. Saves go
// to the core one at a time; a save asked for while one is being written
// waits and is replaced by a newer one, so the file ends with the last
// record asked for.
#pragma once

#include <optional>
#include <string>

#include <qh_core/command_error.hpp>
#include <qh_core/settings.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/task.hpp>
#include <qh_gui/time.hpp>
#include <qh_logic/rules.hpp>

namespace qh_ui::state::settings {

inline constexpr const char* kSaveFailedLog = "[UI] Failed to save settings: ";

// A record to write. `dialog`: it carries values the settings dialog applied
// that no finished write has carried yet, so its end shows the notice or the
// error box; a nickname save alone only logs a failure.
struct PendingSave {
  qh_core::settings::Settings record;
  bool dialog = false;
};

struct SettingsStore {
  qh_core::settings::Settings settings{};
  qh_logic::RamSlider ram_slider = qh_logic::ram_slider();
  std::optional<qh_core::settings::Settings> draft;
  std::optional<qh_gui::Instant> saved_until;
  // The writer: one save_settings at a time, then the waiting record.
  qh_gui::Task<void> save_task;
  // Clears saved_until 1500 ms after a dialog save was written.
  qh_gui::Task<void> notice_task;
  // A save asked for while another is being written; sent when it ends.
  std::optional<PendingSave> waiting_save;
  bool writing = false;
  // settings.json has been read. Until then `settings` holds defaults, and
  // nothing is written: a save would put them over the player's file.
  bool loaded = false;

  [[nodiscard]] qh_gui::Task<void> load(qh_gui::Context<SettingsStore>& cx);
  void open_draft(qh_gui::Context<SettingsStore>& cx);
  void discard_draft(qh_gui::Context<SettingsStore>& cx);
  // Saved with the settings once they are loaded; before, kept in memory only.
  void set_username(std::string text, qh_gui::Context<SettingsStore>& cx);
  // Applies and writes the draft; before the load, drops it unwritten (it was
  // made from defaults, not from the player's settings).
  void save(qh_gui::Context<SettingsStore>& cx);

  // True while the dialog shows "Сохранено!".
  // Writes `save` now, or after the write in flight (replacing a waiting one).
  void request_save(PendingSave save, qh_gui::Context<SettingsStore>& cx);

  [[nodiscard]] bool shows_saved(qh_gui::Instant now) const { return saved_until && now < *saved_until; }
};

// The memory value after a load, brought into the slider's model.
[[nodiscard]] std::uint32_t fit_ram(std::uint32_t ram, const qh_logic::RamSlider& slider);

// Sounds on or off, background effects on or off.
void apply_side_effects(qh_gui::App& cx, bool sounds_enabled, bool terminal_bg_enabled);

}  // namespace qh_ui::state::settings

namespace qh_ui::state {

// The text to show for a failed command: the display text, else the message,
// when it holds more than white space.
[[nodiscard]] std::optional<std::string> error_text(const qh_core::CommandError& error);

}  // namespace qh_ui::state
