// The "settings" scenes of qh-ui-window-shots: the main window after a
// start-up that passed, with the settings dialog open over it, on a machine
// of 16 GB. "settings" keeps the saved 4096 MB; "settings-warning" starts
// from 10240 MB, more than the advice allows, so the memory warning shows and
// the card is 760 px wide. The points are where the picture test puts the
// pointer (window coordinates, logical px, the main window at 1000 × 700);
// a headless test checks that they still fall on their elements.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include <qh_core/settings.hpp>
#include <qh_gui/app.hpp>
#include <qh_gui/task.hpp>
#include <qh_testkit/fake_core.hpp>

#include "qh_ui/state/overlay.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/windows.hpp"

namespace qh_ui_shots {

struct Point {
  const char* id;
  float x;
  float y;
};

inline constexpr std::uint64_t kSettingsMemoryMb = 16384;

// Of the "settings" scene (the card 759.19 px wide).
inline constexpr Point kGpuSelect{"gpu-select", 335, 427};
inline constexpr Point kJavaField{"java-field", 291, 267};
inline constexpr Point kUninstallTile{"uninstall-btn", 335, 627};
inline constexpr Point kResetDirButton{"reset-dir-btn", 496, 347};

[[nodiscard]] inline bool is_settings_scene(std::string_view scene) {
  return scene == "settings" || scene == "settings-warning";
}

// What the fake core answers for the dialog's values.
inline void prepare_settings_core(qh_testkit::FakeCore& core, std::string_view scene) {
  qh_core::settings::Settings saved;
  saved.ram = scene == "settings-warning" ? 10240 : 4096;
  core.get_profile_op.answer_always(std::nullopt);  // no account: the settings load next
  core.get_settings_op.answer_always(saved);
  core.get_system_memory_mb_op.answer_always(kSettingsMemoryMb);
}

// Opens the dialog once the main window is there.
inline void open_settings_when_shown(qh_gui::App& cx) {
  cx.spawn([](qh_gui::App& app) -> qh_gui::Task<void> {
      while (!qh_ui::windows::windows(app).main) co_await app.timer(std::chrono::milliseconds(50));
      auto overlay = qh_ui::stores::Stores::get(app).overlay;
      overlay.update(app, [](qh_ui::state::overlay::OverlayStore& o, auto& ocx) {
        o.open_overlay(qh_ui::state::overlay::Overlay::Settings, ocx);
      });
    }).detach();
}

}  // namespace qh_ui_shots
