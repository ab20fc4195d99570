// The settings dialog: memory slider, Java path, game folder, graphics card,
// four switches, the log-folder and "what's new" tiles, the way to uninstall,
// and Cancel / Save. It edits the settings store's draft; only Save writes.
//
//   auto modal = SettingsModal::open(window, cx);   // once, with the dialog layer
//   // shown while Overlay::Settings is open; its render starts a draft when none exists
//
// The record keeps only interface state (inputs, focus, animations, the GPU
// list and the slider's drag); it resets that state when the dialog closes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qh_core/file_dialog.hpp>
#include <qh_core/settings.hpp>
#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/native.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/task.hpp>
#include <qh_gui/text_input.hpp>
#include <qh_gui/window.hpp>

#include "qh_ui/state/settings.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/color.hpp"

namespace qh_ui::modals::settings {

enum class ToggleKind : std::uint8_t { AutoConnect = 0, SoundsEnabled = 1, ReopenLauncher = 2, TerminalBgEnabled = 3 };
inline constexpr std::array<ToggleKind, 4> kToggleKinds{ToggleKind::AutoConnect, ToggleKind::SoundsEnabled,
                                                        ToggleKind::ReopenLauncher, ToggleKind::TerminalBgEnabled};

struct ToggleLabel {
  const char* track_id;
  const char* row_id;
  const char* label;
};
inline constexpr std::array<ToggleLabel, 4> TOGGLE_LABELS{{
    {"auto-connect", "auto-connect-row", "Авто-подключение к серверу"},
    {"sounds-enabled", "sounds-enabled-row", "Звуки лаунчера"},
    {"reopen-launcher", "reopen-launcher-row", "Открывать лаунчер после выхода"},
    {"terminal-bg-enabled", "terminal-bg-enabled-row", "Анимированный фон"},
}};

// What a tile of the right column opens.
enum class TileAction : std::uint8_t { LauncherLogs, GameLogs, WhatsNew };
struct TileButton {
  const char* id;
  const char* label;
  const char* icon;
  TileAction action;
};
inline constexpr std::array<TileButton, 3> TILE_BUTTONS{{
    {"open-logs-btn", "Открыть логи лаунчера", "icons/file-text.svg", TileAction::LauncherLogs},
    {"open-game-logs-btn", "Открыть логи игры", "icons/message-square.svg", TileAction::GameLogs},
    {"whats-new-btn", "Что нового?", "icons/sparkles.svg", TileAction::WhatsNew},
}};

struct GpuChoice {
  qh_core::settings::GpuPreference value;
  const char* label;
};
inline constexpr std::array<GpuChoice, 3> GPU_CHOICES{{
    {qh_core::settings::GpuPreference::Default, "Использовать системные настройки"},
    {qh_core::settings::GpuPreference::Integrated, "Использовать встроенную видеокарту"},
    {qh_core::settings::GpuPreference::Discrete, "Использовать дискретную видеокарту"},
}};
// The list row of a preference (row 0 for a value no row holds).
[[nodiscard]] std::size_t gpu_row(qh_core::settings::GpuPreference value);

// The switch of `kind` in a settings record.
[[nodiscard]] bool toggle_value(const qh_core::settings::Settings& s, ToggleKind kind);
[[nodiscard]] bool& toggle_value(qh_core::settings::Settings& s, ToggleKind kind);

// Card width: 760 when the memory advice has a text, else 759.19; the left
// column's width within it.
[[nodiscard]] float card_width(std::uint64_t system_memory_mb, std::uint32_t ram);
[[nodiscard]] float left_column_width(float card_width);

// Where the thumb sits along the slider (0..1) for a memory value.
[[nodiscard]] float ram_fraction(std::uint32_t ram, const qh_logic::RamSlider& slider);
// The memory value for a pointer x over a slider laid out at `bounds`.
[[nodiscard]] std::uint32_t ram_from_pointer(const qh_gui::Bounds& bounds, float x, const qh_logic::RamSlider& slider);

// Store updates the dialog makes on the draft; each answers whether the draft
// changed (false, and no notification, without a draft).
bool flip_toggle(state::settings::SettingsStore& s, ToggleKind kind, qh_gui::Context<state::settings::SettingsStore>& cx);
bool set_gpu_preference(state::settings::SettingsStore& s, qh_core::settings::GpuPreference value,
                        qh_gui::Context<state::settings::SettingsStore>& cx);
// Notifies whenever a draft exists, changed or not.
bool drag_ram(state::settings::SettingsStore& s, std::uint32_t value, qh_gui::Context<state::settings::SettingsStore>& cx);

// The native file pickers, as an application global: the interface entry
// installs zenity, tests a fake.
struct Pickers {
  std::shared_ptr<qh_gui::FilePicker> picker;
};

// Shows the core's file request as a native dialog over `window`; the chosen
// path, or nothing (cancelled, window gone, application quitting, picker
// failure, or a path that is not valid UTF-8).
[[nodiscard]] qh_gui::Task<std::optional<std::string>> show_file_dialog(qh_gui::App& cx,
                                                                        qh_core::FileDialogRequest request,
                                                                        qh_gui::WindowHandle window);
// The picker's description of a core request, attached to the X11 window
// `owner` when there is one.
[[nodiscard]] qh_gui::FileDialog file_dialog_of(const qh_core::FileDialogRequest& request,
                                                std::optional<std::uint64_t> owner = std::nullopt);

// Sets the input's text unless it already holds exactly that text.
void sync_input_text(const qh_gui::Entity<qh_gui::TextInput>& input, const std::string& text, qh_gui::App& cx);

enum class LogFolder : std::uint8_t { Launcher, Game };
// Click sound, then the launcher's or the game's log folder.
void start_open_logs(LogFolder folder, qh_gui::App& cx);
[[nodiscard]] qh_gui::Task<void> open_logs_folder(qh_gui::App& cx, std::shared_ptr<qh_core::CoreApi> core,
                                                  LogFolder folder);
// The uninstall entry: click sound, then the uninstall dialog above this one.
void open_uninstall(qh_gui::App& cx);

// The folder flows; each runs to its end without retry.
[[nodiscard]] qh_gui::Task<void> select_java(qh_gui::App& cx, stores::Stores stores, qh_gui::WindowHandle window);
[[nodiscard]] qh_gui::Task<void> change_game_dir(qh_gui::App& cx, stores::Stores stores, qh_gui::WindowHandle window);
[[nodiscard]] qh_gui::Task<void> reset_game_dir(qh_gui::App& cx, stores::Stores stores);

// Texts of the two folder confirmations.
[[nodiscard]] state::overlay::ConfirmRequestTexts change_dir_texts();
[[nodiscard]] state::overlay::ConfirmRequestTexts reset_dir_texts();

// The thumb's canvas paint: outer shadows, the orange fill, inset shadows
// inside, and a faint white ring, all scaled by `s`.
void paint_ram_thumb(qh_gui::Scene& scene, qh_gui::Bounds bounds, const std::vector<widgets::Shadow>& shadows,
                     float s);

struct SettingsModal {
  std::optional<std::size_t> gpu_hovered;
  std::vector<std::pair<ToggleKind, qh_gui::Entity<widgets::Anim>>> toggle_anims;
  std::vector<qh_gui::Subscription> subscriptions;
  widgets::Anim ram_thumb;
  std::shared_ptr<qh_gui::Bounds> ram_track_bounds;
  bool ram_dragging = false;
  bool ram_pressed = false;
  qh_gui::FocusHandle focus_handle;
  qh_gui::FocusHandle gpu_focus;
  qh_gui::Entity<qh_gui::TextInput> java_input;
  qh_gui::Entity<qh_gui::TextInput> dir_input;
  qh_gui::Entity<widgets::Anim> java_focus_anim;
  qh_gui::Entity<widgets::Anim> dir_focus_anim;
  qh_gui::Entity<widgets::Anim> gpu_anim;
  bool gpu_list_open = false;
  bool was_open = false;

  // Builds the record for the main window (with the dialog layer).
  [[nodiscard]] static qh_gui::Entity<SettingsModal> open(qh_gui::Window& window, qh_gui::App& cx);

  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<SettingsModal>& cx);
  // Brings the path fields and the switches' animations to the shown settings.
  void sync_shown(const qh_core::settings::Settings& shown, qh_gui::App& cx);
  // The left column: memory, Java, game folder, graphics card, uninstall.
  qh_gui::Element render_body(std::uint32_t ram, qh_core::settings::GpuPreference gpu_preference, float card_width,
                              qh_gui::Window& window, qh_gui::Context<SettingsModal>& cx);

  // Overlay changes: the dialog's reset when it has just closed.
  void on_overlay_changed(qh_gui::Window& window, qh_gui::Context<SettingsModal>& cx);
  // The main window became active (true) or inactive.
  void on_window_activation(bool active, qh_gui::Context<SettingsModal>& cx);

  // The graphics card list.
  void toggle_gpu_list(qh_gui::Window& window, qh_gui::Context<SettingsModal>& cx);
  void hover_gpu_option(std::size_t row, bool over, qh_gui::Context<SettingsModal>& cx);
  void choose_gpu(qh_core::settings::GpuPreference value, qh_gui::Context<SettingsModal>& cx);

  // The memory slider's pointer handling.
  void set_ram(float x, qh_gui::App& cx) const;
  void on_ram_track_down(float x, qh_gui::Context<SettingsModal>& cx);
  void on_ram_thumb_down(qh_gui::Context<SettingsModal>& cx);
  void on_ram_drag_move(const qh_gui::MouseMoveEvent& e, qh_gui::Context<SettingsModal>& cx);
  void on_ram_drag_release(qh_gui::Context<SettingsModal>& cx);

 private:
  qh_gui::Element gpu_block(qh_core::settings::GpuPreference gpu_preference, float column_width,
                            qh_gui::Window& window, qh_gui::Context<SettingsModal>& cx);
  qh_gui::Element gpu_option_row(std::size_t row, std::size_t highlighted, qh_gui::Context<SettingsModal>& cx);
  // The open list under the select, `highlighted` lit.
  qh_gui::Element gpu_list(std::size_t highlighted, float column_width, qh_gui::Context<SettingsModal>& cx);
  qh_gui::Element memory_block(std::uint32_t ram, float column_width, qh_gui::Window& window,
                               qh_gui::Context<SettingsModal>& cx);
  // Moves the slider's thumb towards its size for this frame (grown under the
  // pointer, a little less while pressed) and answers that size.
  float step_ram_thumb(bool hovered, qh_gui::Window& window, qh_gui::App& cx);
  qh_gui::Element right_column(const qh_core::settings::Settings& shown, bool saved, qh_gui::Window& window,
                               qh_gui::Context<SettingsModal>& cx);
};

// The dialog's fresh thumb animation (at rest at 1.0).
[[nodiscard]] widgets::Anim new_ram_thumb(qh_gui::Instant now);

}  // namespace qh_ui::modals::settings

namespace qh_ui::modals::settings::parts {

// The framed read-only path field around `input`, lit by `focus_anim`.
[[nodiscard]] qh_gui::Element input_field(const qh_gui::Entity<qh_gui::TextInput>& input,
                                          const qh_gui::Entity<widgets::Anim>& focus_anim, qh_gui::Window& window,
                                          qh_gui::App& cx);
// The "Обзор" button (the caller adds the click).
[[nodiscard]] qh_gui::Element browse_button(std::string id, const qh_gui::Entity<widgets::Anim>& hover_anim, float hover,
                                            bool hovered);

}  // namespace qh_ui::modals::settings::parts
