// The core-event pump, the show listener and the dialog answers.
#include "qh_ui/pump.hpp"

#include <variant>

#include <qh_base/overloaded.hpp>

#include "qh_ui/run.hpp"
#include "qh_ui/state/boxes.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/windows.hpp"

namespace qh_ui {
namespace {

using qh_core::CoreEvent;
using state::overlay::Overlay;

// Called when the launcher hides and when it returns, so the progress dialog does not outlast
// either change.
void close_progress(const stores::Stores& s, qh_gui::App& cx) {
  s.overlay.update(cx, [](auto& overlay, auto& ocx) { overlay.close(Overlay::Progress, ocx); });
}

}  // namespace

// Without details the message is returned unchanged, with no empty heading under it.
std::string dialog_text(const qh_core::DialogRequest& request) {
  if (!request.details) return request.message;
  return request.message + "\n\nПодробности:\n" + *request.details;
}

// Routes one event to the stores, the windows or a dialog task. The event is taken by value so
// that handlers can move its contents out. There is no catch-all handler, so a new kind of event
// needs its own one here for the visit to compile.
void apply_core_event(qh_gui::App& cx, CoreEvent event) {
  const stores::Stores s = stores::Stores::get(cx);
  std::visit(
      qh_base::Overloaded{
          [&](CoreEvent::SplashProgress& e) { s.splash.update(cx, [&](auto& st, auto& c) { st.apply_progress(e, c); }); },
          [&](CoreEvent::SplashStatus& e) { s.splash.update(cx, [&](auto& st, auto& c) { st.apply_status(e, c); }); },
          [&](CoreEvent::Offline& e) {
            s.offline.update(cx, [&](auto& st, auto& c) { st.start_countdown(e.seconds_left, e.interval, c); });
          },
          [&](CoreEvent::Online&) {
            s.offline.update(cx, [](auto& st, auto& c) { st.go_online(c); });
            // Coming back online concerns two stores: the offline state ends first, then the news
            // store is told.
            s.news.update(cx, [](auto& st, auto& c) { st.back_online(c); });
          },
          [&](CoreEvent::Progress& e) { s.launch.update(cx, [&](auto& st, auto& c) { st.apply_progress(e, c); }); },
          [&](CoreEvent::LogLine& e) {
            s.launch.update(cx, [&](auto& st, auto& c) { st.push_log_line(e.line, e.stream, c); });
          },
          [&](CoreEvent::LauncherHidden&) {
            s.background.update(cx, [](auto& st, auto& c) { st.set_launcher_hidden(true, c); });
            // Hiding the launcher marks the launch as running; the shown event below is the
            // counterpart and resets it.
            s.launch.update(cx, [](auto& st, auto& c) { st.enter_running(c); });
            close_progress(s, cx);
          },
          [&](CoreEvent::LauncherShown&) {
            s.background.update(cx, [](auto& st, auto& c) { st.set_launcher_hidden(false, c); });
            s.launch.update(cx, [](auto& st, auto& c) { st.reset(c); });
            close_progress(s, cx);
          },
          [&](CoreEvent::AddonProgress& e) {
            s.addons.update(cx, [&](auto& st, auto& c) { st.set_progress(e.slug, e.percent, c); });
          },
          [&](CoreEvent::AccountChanged& e) {
            // Account and profile are moved out, so the event must not be read after this.
            s.auth.update(cx, [&](auto& st, auto& c) { st.apply_account(std::move(e.account), std::move(e.profile), c); });
          },
          [&](CoreEvent::Window& e) {
            switch (e.command) {
              case qh_core::WindowCommand::Hide:
                windows::hide_to_background(cx);
                break;
              case qh_core::WindowCommand::Show:
                windows::show_launcher(cx);
                break;
              case qh_core::WindowCommand::Quit:
              default:  // a byte beyond the named commands quits, as Quit does
                windows::quit(cx, qh_core::ShutdownReason::AppQuit);
                break;
            }
          },
          [&](qh_core::DialogRequest& e) {
            // A dialog waits for the user, so it gets a task of its own and the pump can go on to
            // the next event. The request is moved in because the event dies when this function
            // returns. The lambda is mutable since it moves its captures on into the coroutine's
            // parameters, and so it can run just once.
            cx.spawn([e = std::move(e), core = s.core](qh_gui::App& app) mutable {
                return answer_dialog_request(app, std::move(e), std::move(core));
              }).detach();
          },
      },
      event.value);
}

// Applies events one at a time in the order received, and ends when the receiver yields no further
// event.
qh_gui::Task<void> pump_core_events(qh_gui::Receiver<CoreEvent> events, qh_gui::App& cx) {
  while (auto event = co_await events.recv()) apply_core_event(cx, std::move(*event));
}

// The signal's content is not used: its arrival alone shows the launcher. The loop ends when the
// receiver yields nothing.
qh_gui::Task<void> listen_for_show_requests(qh_gui::Receiver<ShowSignal> show, qh_gui::App& cx) {
  while (auto signal = co_await show.recv()) windows::show_launcher(cx);
}

// The request and the core are held by value, so both stay alive while the box is open.
qh_gui::Task<void> answer_dialog_request(qh_gui::App& cx, qh_core::DialogRequest request,
                                         std::shared_ptr<qh_core::CoreApi> core) {
  // A named request: a braced temporary inside co_await is miscompiled by GCC 12.
  qh_gui::MessageBoxRequest box{.title = request.title, .text = dialog_text(request),
                                .level = qh_gui::MessageLevel::Error};
  // The core gets its answer after this wait, not when the box appears.
  co_await state::show_box(cx, std::move(box));
  // The answer carries just the request's id, which tells the core which dialog is done; the box's
  // own result is not passed on.
  core->resolve_dialog(request.id);
}

}  // namespace qh_ui
