// The launcher's two windows and the way it leaves: the splash while the core
// starts, the main window once it is ready, hiding to the background while
// the game runs and coming back, the window state reported to the core, and
// the one quit that tells the core why and waits for it at most 3 s.
//
//   qh_ui::windows::open_splash_window(cx);
//   cx.spawn([core](qh_gui::App& cx) { return qh_ui::windows::run_startup(cx, core); }).detach();
//   ...
//   qh_ui::windows::quit(cx, qh_core::ShutdownReason::WindowClosed);   // once; later requests are ignored
//
// Window state for the core: 0 on screen, 1 minimised or invisible, 2 hidden
// to the background. Everything here runs on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <qh_core/core_api.hpp>
#include <qh_core/shutdown_reason.hpp>
#include <qh_gui/app.hpp>
#include <qh_gui/geometry.hpp>
#include <qh_gui/task.hpp>
#include <qh_gui/window.hpp>

namespace qh_app {

// Window actions, answered only when dispatched by name.
struct HideApp {
  static constexpr std::string_view name = "qh_app::HideApp";
};
struct QuitApp {
  static constexpr std::string_view name = "qh_app::QuitApp";
};
struct MinimizeWindow {
  static constexpr std::string_view name = "qh_app::MinimizeWindow";
};

}  // namespace qh_app

namespace qh_ui::windows {

inline constexpr const char* kAppId = "com.quendarholm.launcher";
inline constexpr const char* kAppName = "Quendarholm Launcher";

struct Windows {
  std::optional<qh_gui::WindowHandle> splash;
  std::optional<qh_gui::WindowHandle> main;
  std::optional<qh_gui::Bounds> saved_bounds;
  bool hidden = false;
  bool quitting = false;
  bool close_on_hide = false;
  bool started = false;
};

// The global, made with every field empty at its first use.
[[nodiscard]] Windows& windows(qh_gui::App& cx);

void open_splash_window(qh_gui::App& cx);
[[nodiscard]] qh_gui::Task<void> run_startup(qh_gui::App& cx, std::shared_ptr<qh_core::CoreApi> core);
std::optional<qh_gui::WindowHandle> open_main_window(qh_gui::App& cx, std::optional<qh_gui::Bounds> bounds);
[[nodiscard]] qh_gui::Task<void> close_splash_later(qh_gui::App& cx);
void close_splash(qh_gui::App& cx);
void hide_to_background(qh_gui::App& cx);
void show_launcher(qh_gui::App& cx);
void set_window_active(qh_gui::App& cx, bool on_screen);
// The failed start-up on the splash: its text, the error kind and the failed flag.
void fail_splash(qh_gui::App& cx);
void quit(qh_gui::App& cx, qh_core::ShutdownReason reason);

// The three window actions and their handlers.
void register_window_actions(qh_gui::App& cx);
void on_hide_app(const qh_app::HideApp&, qh_gui::App& cx);
void on_quit_app(const qh_app::QuitApp&, qh_gui::App& cx);
void on_minimize_window(const qh_app::MinimizeWindow&, qh_gui::App& cx);

}  // namespace qh_ui::windows
