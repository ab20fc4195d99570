// The settings store: load, the dialog's draft, saves one at a time, the
// nickname, and the two settings that other parts of the interface follow.
#include "qh_ui/state/settings.hpp"

#include <chrono>
#include <cmath>

#include <qh_log/log.hpp>
#include <qh_logic/markdown.hpp>

#include "qh_ui/modals/settings/parts.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/stores.hpp"

namespace qh_ui::state::settings {

using qh_gui::App;
using qh_gui::Context;
using qh_gui::Task;
using qh_gui::WeakEntity;
using namespace std::chrono_literals;

std::uint32_t fit_ram(std::uint32_t ram, const qh_logic::RamSlider& slider) {
  // A missing or too large value becomes half the memory in whole gigabytes, held between the
  // slider's minimum and 8192. With 16384 MB in total that is 8192; with 32768 the half is 16384
  // and is cut to 8192. A total of 0 means no such default can be worked out.
  if (slider.total_mb != 0 && (ram == 0 || ram > slider.max_mb)) {
    const double half_gb = std::floor(static_cast<double>(slider.total_mb) * 0.5 / 1024.0);
    double value = half_gb * 1024.0;
    if (value < slider.min_mb) value = slider.min_mb;
    if (value > 8192) value = 8192;
    ram = static_cast<std::uint32_t>(value);
  }
  // The slider's maximum has the last word, also over the minimum and the 8192 applied above.
  return std::min(ram, slider.max_mb);
}

void apply_side_effects(App& cx, bool sounds_enabled, bool terminal_bg_enabled) {
  if (auto* sounds = cx.try_global<sound::Sounds>()) sounds->enabled = sounds_enabled;
  auto stores = stores::Stores::get(cx);
  stores.background.update(cx, [&](background::BackgroundStore& b, Context<background::BackgroundStore>& bcx) {
    b.set_effects_off(!terminal_bg_enabled, bcx);
  });
}

Task<void> SettingsStore::load(Context<SettingsStore>& cx) {
  auto core = stores::Stores::get(cx.app()).core;
  return cx.spawn([core](WeakEntity<SettingsStore> self, App& app) -> Task<void> {
    auto file = co_await stores::await_core(app, core->get_settings());
    auto memory = co_await stores::await_core(app, core->get_system_memory_mb());
    (void)self.update(app, [&](SettingsStore& s, Context<SettingsStore>& c) {
      // The slider has to be set before fit_ram uses it below. Without a memory figure it is built
      // for 0.
      s.ram_slider = qh_logic::ram_slider_for(memory ? *memory : 0);
      // After a failed read the store shows default settings but stays not loaded, and then
      // set_username and save write nothing, so the defaults do not replace the player's file.
      s.loaded = file.has_value();
      s.settings = file ? std::move(*file) : qh_core::settings::Settings{};
      s.settings.ram = fit_ram(s.settings.ram, s.ram_slider);
      // An open draft was copied from the values before this read, so it is replaced, along with
      // any edits made in it.
      if (s.draft) s.draft = s.settings;
      apply_side_effects(c.app(), s.settings.soundsEnabled, s.settings.terminalBgEnabled);
      c.notify();
    });
  });
}

void SettingsStore::open_draft(Context<SettingsStore>& cx) {
  draft = settings;
  cx.notify();
}

void SettingsStore::discard_draft(Context<SettingsStore>& cx) {
  draft.reset();
  cx.notify();
}

void SettingsStore::set_username(std::string text, Context<SettingsStore>& cx) {
  settings.username = text;
  // Any text is kept in memory, but only a valid name is written. The record comes from settings
  // and not from the draft, so unsaved dialog edits do not slip into the file.
  if (loaded && !text.empty() && !qh_logic::nickname_error(text)) request_save({settings, false}, cx);
  // The draft needs the name too, or a later save() would put the old one back. The text is moved
  // only here, after its last use.
  if (draft) draft->username = std::move(text);
}

void SettingsStore::save(Context<SettingsStore>& cx) {
  if (!draft) return;
  if (!loaded) {
    qh_log::warn("[UI] Settings not saved: they have not been read yet");
    discard_draft(cx);
    return;
  }
  settings = std::move(*draft);
  // A moved-from optional still counts as set, so the reset is what ends the draft.
  draft.reset();
  apply_side_effects(cx.app(), settings.soundsEnabled, settings.terminalBgEnabled);
  cx.notify();
  request_save({settings, true}, cx);
}

namespace {

// What the writer does with the end of one write, inside the store.
void finish_write(SettingsStore& s, const PendingSave& written, const qh_core::CommandResult& result,
                  Context<SettingsStore>& cx) {
  // A failed write is always logged, but only one started from the dialog interrupts the player
  // with an error.
  if (!result) {
    qh_log::error("{}{}", kSaveFailedLog, result.error().message);
    if (written.dialog) {
      modals::settings::parts::show_error_dialog(cx.app(), error_text(result.error()).value_or(result.error().message));
    }
    return;
  }
  if (!written.dialog) return;
  s.saved_until = cx.app().now() + 1500ms;
  cx.notify();
  s.notice_task = cx.spawn([](WeakEntity<SettingsStore> self, App& app) -> Task<void> {
    co_await app.timer(1500ms);
    (void)self.update(app, [](SettingsStore& st, Context<SettingsStore>& c) {
      st.saved_until.reset();
      c.notify();
    });
  });
}

}  // namespace

void SettingsStore::request_save(PendingSave save, Context<SettingsStore>& cx) {
  // One write runs at a time and one record waits. If B and then C arrive while A is being
  // written, B is dropped and C follows A; nothing is lost, because each record holds the whole
  // settings.
  if (writing) {
    // The waiting record is replaced; dialog values it carried stay owed.
    if (waiting_save && waiting_save->dialog) save.dialog = true;
    waiting_save = std::move(save);
    return;
  }
  writing = true;
  auto core = stores::Stores::get(cx.app()).core;
  save_task = cx.spawn([core, first = std::move(save)](WeakEntity<SettingsStore> self, App& app) -> Task<void> {
    std::optional<PendingSave> next(first);
    while (next) {
      PendingSave current = std::move(*next);
      next.reset();
      auto result = co_await stores::await_core(app, core->save_settings(current.record));
      // Turns a missing answer into a result too, so finish_write has one outcome to judge in each
      // case.
      const qh_core::CommandResult outcome = stores::result_or_internal(std::move(result));
      auto alive = self.update(app, [&](SettingsStore& s, Context<SettingsStore>& c) {
        finish_write(s, current, outcome, c);
        // Taking the next record and clearing writing happen in the same update, so no request can
        // arrive between the check and the flag and be left waiting.
        if (s.waiting_save) {
          next = std::move(s.waiting_save);
          s.waiting_save.reset();
        } else {
          s.writing = false;
        }
      });
      if (!alive) co_return;
    }
  });
}

}  // namespace qh_ui::state::settings

namespace qh_ui::state {

// The display text comes first, then the message. Text that is blank after trimming counts as
// missing: a display of spaces with the message "disk full" gives "disk full".
std::optional<std::string> error_text(const qh_core::CommandError& error) {
  auto meaningful = [](const std::string& text) { return !qh_logic::markdown::trim_text(text).empty(); };
  if (meaningful(error.display)) return error.display;
  if (meaningful(error.message)) return error.message;
  return std::nullopt;
}

}  // namespace qh_ui::state
