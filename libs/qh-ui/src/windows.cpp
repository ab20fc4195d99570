// The window manager: the splash and main windows, the start-up task, hiding
// and showing, the window state for the core, and quitting.
#include "qh_ui/windows.hpp"

#include <chrono>
#include <variant>

#include <qh_gui/entity.hpp>
#include <qh_gui/view.hpp>
#include <qh_log/log.hpp>

#include "qh_ui/smoke.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/splash.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/initial_data.hpp"
#include "qh_ui/views/main_root.hpp"

namespace qh_ui::windows {
namespace {

using namespace std::chrono_literals;

bool splash_failed(qh_gui::App& cx) { return stores::Stores::get(cx).splash.read().failed; }

// The splash can't be closed while start-up is still under way: the request is dropped. After a
// failure it quits the app. The answer is Keep in both cases, because quitting runs in a task that
// ends the whole app.
qh_gui::CloseDecision on_splash_window_close(qh_gui::Window&, qh_gui::App& cx) {
  if (splash_failed(cx)) quit(cx, qh_core::ShutdownReason::AppQuit);
  return qh_gui::CloseDecision::Keep;
}

// Keep leaves the window open while the core shuts down; quit_task ends the app afterwards.
qh_gui::CloseDecision on_main_window_close(qh_gui::Window&, qh_gui::App& cx) {
  quit(cx, qh_core::ShutdownReason::WindowClosed);
  return qh_gui::CloseDecision::Keep;
}

// Ends the app once the core has answered the shutdown request or three seconds have passed,
// whichever comes first. The outcome of the shutdown isn't looked at. The shared pointer in the
// task keeps the core alive while it is awaited.
qh_gui::Task<void> quit_task(qh_gui::App& cx, std::shared_ptr<qh_core::CoreApi> core,
                             qh_core::ShutdownReason reason) {
  auto done = cx.spawn([core, reason](qh_gui::App& app) -> qh_gui::Task<void> {
    (void)co_await stores::await_core(app, core->request_shutdown(reason));
  });
  // Without this limit a core that never answers would keep the app from quitting.
  auto limit = cx.spawn([](qh_gui::App& app) -> qh_gui::Task<void> { co_await app.timer(3s); });
  (void)co_await cx.first_of(std::move(done), std::move(limit));
  cx.quit();
}

// Moves from the splash to the main window and starts the background loads. It takes effect once;
// a second call returns at the started flag.
void apply_startup(qh_gui::App& cx, const std::shared_ptr<qh_core::CoreApi>& core) {
  Windows& w = windows(cx);
  if (w.started) return;
  // Set before the window opens, since show_launcher and on_quit_app go by this flag.
  w.started = true;
  // Without a main window there is nothing to show, so the app quits and none of the loads below
  // are started.
  if (!open_main_window(cx, std::nullopt)) {
    quit(cx, qh_core::ShutdownReason::AppQuit);
    return;
  }
  // A fallback for the main window's first frame, which normally closes the splash. Whichever
  // comes second finds no splash and does nothing.
  cx.spawn([](qh_gui::App& app) { return close_splash_later(app); }).detach();
  stores::Stores s = stores::Stores::get(cx);
  s.info.update(cx, [](auto& info, auto& icx) { return info.load(icx); }).detach();
  const qh_core::ReconnectStatus status = core->reconnect_status();
  s.offline.update(cx, [&](auto& offline, auto& ocx) { offline.mark_offline_at_startup(status, ocx); });
  // The account check's task isn't detached like the others: it is handed on to restore_identity,
  // which owns it from there.
  qh_gui::Task<void> check = s.auth.update(cx, [](auto& auth, auto& acx) { return auth.check_account(acx); });
  cx.spawn(restore_identity(cx, std::move(check))).detach();
  cx.spawn([](qh_gui::App& app) { return stores::load_initial_data(app); }).detach();
}

}  // namespace

Windows& windows(qh_gui::App& cx) { return cx.global_or_default<Windows>(); }

void open_splash_window(qh_gui::App& cx) {
  qh_gui::WindowOptions options{
      .bounds = qh_gui::WindowBounds::centered({400, 500}),
      .titlebar = std::nullopt,
      .kind = qh_gui::WindowKind::PopUp,
      .movable = false,
      .resizable = false,
      .minimizable = false,
      // Its first frame (the logo composed, the pictures decoded) takes a
      // while: the window appears with it, never black before it.
      .show_with_first_frame = true,
      .app_id = kAppId,
  };
  auto opened = cx.open_window(options, [](qh_gui::Window& window, qh_gui::App& app) {
    window.on_close_request(on_splash_window_close);
    return qh_gui::AnyView(splash::SplashView::open(window, app));
  });
  // A missing splash doesn't stop start-up: the handle stays empty, and close_splash then has
  // nothing to close.
  if (!opened) {
    qh_log::error("[UI] Failed to open splash window: {}", opened.error().to_string());
    return;
  }
  windows(cx).splash = *opened;
}

// Awaits the core's launcher check and takes one of three ways: an error is shown on the splash, a
// started update quits the app after the delay it asks for, and anything else opens the main
// window.
qh_gui::Task<void> run_startup(qh_gui::App& cx, std::shared_ptr<qh_core::CoreApi> core) {
  auto result = co_await stores::await_core(cx, core->check_and_update_launcher());
  // A call the core dropped unanswered counts as ready, as a failed task does.
  if (!result) result.emplace(qh_core::startup::StartupOutcome{});
  if (!result->has_value()) {
    qh_log::error("[App] Fatal startup error: {}", result->error());
    fail_splash(cx);
    co_return;
  }
  // The first star opens the optional answer, the second the expected value inside it; both were
  // checked above.
  const auto& outcome = **result;
  // The main window isn't opened on this path, so started stays false and the splash stays up
  // until the delayed quit.
  if (const auto* update = std::get_if<qh_core::startup::StartupOutcome::UpdateStarted>(&outcome.value)) {
    const auto delay = std::chrono::duration_cast<qh_gui::Duration>(update->delay);
    cx.spawn([delay](qh_gui::App& app) -> qh_gui::Task<void> {
        co_await app.timer(delay);
        quit(app, qh_core::ShutdownReason::UpdateStarted);
      }).detach();
    co_return;
  }
  apply_startup(cx, core);
}

// Given bounds come from show_launcher, which reopens a window closed on hiding. Without them the
// window is centred at 1000 by 700. On failure the handle in the window state is left as it was,
// and the caller decides what follows: apply_startup quits, show_launcher gives up.
std::optional<qh_gui::WindowHandle> open_main_window(qh_gui::App& cx, std::optional<qh_gui::Bounds> bounds) {
  qh_gui::WindowOptions options{
      .bounds = bounds ? qh_gui::WindowBounds::at(*bounds) : qh_gui::WindowBounds::centered({1000, 700}),
      .min_size = qh_gui::Size{1000, 700},
      .titlebar = qh_gui::TitlebarOptions{.title = "Quendarholm", .appears_transparent = true},
      .kind = qh_gui::WindowKind::Normal,
      .movable = true,
      .resizable = false,
      .minimizable = true,
      .app_id = kAppId,
  };
  auto opened = cx.open_window(options, [](qh_gui::Window& window, qh_gui::App& app) {
    window.on_close_request(on_main_window_close);
    window.on_screen_changed([](qh_gui::Window&, qh_gui::App& a, bool on_screen) { set_window_active(a, on_screen); });
    // The first frame closes the splash and tells the core the window's state.
    window.on_next_frame([](qh_gui::Window& w, qh_gui::App& a) {
      close_splash(a);
      set_window_active(a, w.is_on_screen());
      sound::Sounds::load_pending(a);  // when the splash drew no frame
    });
    return qh_gui::AnyView(views::main_root::MainRoot::open(window, app));
  });
  if (!opened) {
    qh_log::error("[UI] Failed to open main window: {}", opened.error().to_string());
    return std::nullopt;
  }
  windows(cx).main = *opened;
  return *opened;
}

qh_gui::Task<void> close_splash_later(qh_gui::App& cx) {
  co_await cx.timer(500ms);
  close_splash(cx);
}

// The handle is taken out of the state before the window is removed, so the first frame and the
// delayed task can both call this in either order.
void close_splash(qh_gui::App& cx) {
  auto splash = std::exchange(windows(cx).splash, std::nullopt);
  if (!splash) return;
  (void)cx.update_window(*splash, [](qh_gui::Window& w, qh_gui::App&) { w.remove(); });
}

// Hides the main window, or closes it when close_on_hide is set. The hidden flag is set even if
// there is no main window yet; a second call changes nothing until show_launcher clears it.
void hide_to_background(qh_gui::App& cx) {
  Windows& w = windows(cx);
  if (w.hidden) return;
  w.hidden = true;
  if (!w.main) return;
  // The core hears Hidden here, after the flag is set. From then on set_window_active leaves the
  // core's state alone, so a later off-screen notice can't replace Hidden with Inactive.
  stores::Stores::get(cx).core->set_window_state(qh_core::WindowState::Hidden);
  if (w.close_on_hide) {
    // The bounds have to be read before the window is removed. show_launcher uses them to reopen
    // it in the same place; if they couldn't be read, the new window is centred.
    auto bounds = cx.update_window(*w.main, [](qh_gui::Window& win, qh_gui::App&) {
      const qh_gui::Bounds b = win.bounds();
      win.remove();
      return b;
    });
    Windows& again = windows(cx);
    again.main.reset();
    again.saved_bounds = bounds ? std::optional<qh_gui::Bounds>(*bounds) : std::nullopt;
    // The stores are told directly that the window is inactive. The core isn't, because hidden is
    // set.
    set_window_active(cx, false);
    return;
  }
  (void)cx.update_window(*w.main, [](qh_gui::Window& win, qh_gui::App&) { win.hide(); });
}

// Brings the main window back, opening a new one if it was closed on hiding. Before start-up has
// finished it merely clears the hidden flag, as there is no main window to show.
void show_launcher(qh_gui::App& cx) {
  Windows& w = windows(cx);
  // Cleared first, so that the on-screen notice of a reopened window reaches the core again.
  w.hidden = false;
  if (!w.started) return;
  stores::Stores::get(cx).core->set_window_state(qh_core::WindowState::Active);
  std::optional<qh_gui::WindowHandle> main = w.main;
  if (!main) {
    // The saved bounds are taken out as they are used, so they serve one reopening.
    auto saved = std::exchange(w.saved_bounds, std::nullopt);
    main = open_main_window(cx, saved);
    if (!main) return;
  }
  (void)cx.update_window(*main, [](qh_gui::Window& win, qh_gui::App&) {
    // A minimized window is restored and a hidden one shown. Both are then raised, and the app is
    // activated last.
    if (win.is_minimized()) {
      win.restore();
    } else {
      win.show();
    }
    win.raise();
  });
  cx.activate();
}

// Passes the window's visibility to the status and background stores, the second with the sense
// reversed. The core gets Active or Inactive unless the launcher is hidden, when it keeps the
// Hidden it was given.
void set_window_active(qh_gui::App& cx, bool on_screen) {
  stores::Stores s = stores::Stores::get(cx);
  s.status.update(cx, [&](auto& status, auto& scx) { status.set_active(on_screen, scx); });
  s.background.update(cx, [&](auto& bg, auto& bcx) { bg.set_window_inactive(!on_screen, bcx); });
  if (!windows(cx).hidden) s.core->set_window_state(on_screen ? qh_core::WindowState::Active : qh_core::WindowState::Inactive);
}

void fail_splash(qh_gui::App& cx) {
  stores::Stores::get(cx).splash.update(cx, [](auto& splash, auto& scx) { splash.fail(scx); });
}

// The first call wins: closing the window and then choosing Quit shuts the core down once, with
// WindowClosed as the reason. The work runs in a detached task, so this returns before the app
// ends.
void quit(qh_gui::App& cx, qh_core::ShutdownReason reason) {
  Windows& w = windows(cx);
  if (w.quitting) return;
  w.quitting = true;
  auto core = stores::Stores::get(cx).core;
  cx.spawn([core, reason](qh_gui::App& app) { return quit_task(app, core, reason); }).detach();
}

void on_hide_app(const qh_app::HideApp&, qh_gui::App& cx) { cx.hide(); }

// Quitting by the action works after a failed start-up or once the main window stage is reached.
// In between, the request is ignored.
void on_quit_app(const qh_app::QuitApp&, qh_gui::App& cx) {
  if (splash_failed(cx) || windows(cx).started) quit(cx, qh_core::ShutdownReason::AppQuit);
}

void on_minimize_window(const qh_app::MinimizeWindow&, qh_gui::App& cx) {
  // Before the main window opens, or after it was closed on hiding, there is nothing to minimize.
  if (auto main = windows(cx).main) {
    (void)cx.update_window(*main, [](qh_gui::Window& w, qh_gui::App&) { w.minimize(); });
  }
}

void register_window_actions(qh_gui::App& cx) {
  cx.register_action<qh_app::HideApp>();
  cx.register_action<qh_app::QuitApp>();
  cx.register_action<qh_app::MinimizeWindow>();
  cx.on_action<qh_app::HideApp>(on_hide_app);
  cx.on_action<qh_app::QuitApp>(on_quit_app);
  cx.on_action<qh_app::MinimizeWindow>(on_minimize_window);
}

}  // namespace qh_ui::windows
