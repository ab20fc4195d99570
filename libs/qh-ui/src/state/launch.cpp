// The launch store: the play button's checks, the core's launch, and the
// progress, output lines and game state that the core reports.
#include "qh_ui/state/launch.hpp"

#include <cmath>
#include <expected>
#include <utility>

#include <qh_log/log.hpp>
#include <qh_logic/rules.hpp>

#include "qh_ui/stores.hpp"

namespace qh_ui::state::launch {

using qh_gui::App;
using qh_gui::Context;
using qh_gui::Task;
using qh_gui::WeakEntity;
using overlay::Overlay;
using overlay::OverlayStore;

namespace {

// Changes the overlay store through its own context, not the launch store's. The callback holds f
// by reference, so this relies on update running it before it returns.
void with_overlay(App& cx, auto&& f) {
  stores::Stores::get(cx).overlay.update(cx, [&](OverlayStore& s, Context<OverlayStore>& c) { f(s, c); });
}

// The player name, or the message that refuses the launch.
std::expected<std::string, std::string> player_name(const auth::AuthStore& auth) {
  // A name from the account wins over the typed nickname and skips the nickname rules; it is
  // refused only when empty.
  if (const std::string* name = auth.account_name()) {
    if (name->empty()) return std::unexpected(std::string(kNoPlayerName));
    return *name;
  }
  auto checked = qh_logic::launch_nickname(auth.nickname);
  if (!checked) return std::unexpected(std::string(checked.error()));
  return *std::move(checked);
}

// Applies one report; the part of apply_progress shared with a failed launch.
void apply_report(LaunchStore& s, const qh_logic::launch::ProgressReport& report, Context<LaunchStore>& cx) {
  // status_view gets the stored status together with the report, so s.status is read only after
  // this call.
  const auto flags = qh_logic::launch::status_view(s.status, report);
  s.active = flags.busy;
  if (flags.cancelled) {
    s.busy = false;
    s.active = false;
  }
  // Once the game runs, a late report no longer moves the state. Before that, failed outranks
  // launching: a failed status gives Idle even if the report says launching.
  if (s.state != LaunchState::Running) {
    s.state = s.status.failed ? LaunchState::Idle : flags.launching ? LaunchState::Launching : LaunchState::Preparing;
  }
  // open_progress only ever opens, so a false show_progress leaves an open dialog alone;
  // close_progress is what takes it away.
  with_overlay(cx.app(), [&](OverlayStore& o, Context<OverlayStore>& oc) { overlay::open_progress(o, s.status.show_progress, oc); });
}

}  // namespace

qh_logic::launch::ProgressReport progress_report(const qh_core::CoreEvent::Progress& record) {
  return qh_logic::launch::ProgressReport{.label = record.label,
                                          .hint = record.hint,
                                          .detail = record.detail,
                                          .percent = record.percent,
                                          .speed_mb_s = record.speed,
                                          .eta_seconds = record.eta,
                                          .busy = record.busy,
                                          .launching = record.launching,
                                          .checking_files = record.phase == qh_core::LaunchStage::CheckingFiles};
}

void LaunchStore::launch(Context<LaunchStore>& cx) {
  if (!accepts_play()) return;
  App& app = cx.app();
  auto stores = stores::Stores::get(app);
  // This check and the name check both come before the first change to this store, so a refused
  // press leaves state, status and launch_task as they were.
  if (stores.addons.read().install_in_flight()) {
    with_overlay(app, [](OverlayStore& o, Context<OverlayStore>& oc) {
      o.show_toast(kAddonsBusyTitle, kAddonsBusyMessage, 3500, oc);
    });
    return;
  }
  auto name = player_name(stores.auth.read());
  if (!name) {
    stores.auth.update(app, [&](auth::AuthStore& a, Context<auth::AuthStore>& ac) {
      a.report_nickname_error(std::move(name).error(), ac);
    });
    return;
  }
  stores.auth.update(app, [](auth::AuthStore& a, Context<auth::AuthStore>& ac) { a.clear_nickname_error(ac); });

  // All of this is set before the task starts, so the dialog appears at once, and push_log_line,
  // which needs both busy and the open dialog, accepts the first output lines. A new
  // loading_status replaces what an earlier launch left behind.
  busy = true;
  state = LaunchState::Preparing;
  status = qh_logic::launch::loading_status();
  status.button_text = "Загрузка...";
  status.show_progress = true;
  status.busy = true;
  with_overlay(app, [](OverlayStore& o, Context<OverlayStore>& oc) { o.open_overlay(Overlay::Progress, oc); });
  cx.notify();

  // These are the settings in force, not the dialog's draft, so edits that are not saved yet do
  // not reach the game.
  const auto& settings = stores.settings.read().settings;
  qh_core::launch::LaunchRequest request{.username = *std::move(name),
                                         .ram_mb = settings.ram,
                                         .auto_connect = settings.autoConnect,
                                         .reopen_launcher = settings.reopenLauncher,
                                         .gpu_preference = settings.gpuPreference};
  // The task owns its request and a handle to the core, so it needs nothing from this store while
  // it waits. It holds the store weakly and reaches it again only through update.
  launch_task = cx.spawn([core = stores.core, request = std::move(request)](WeakEntity<LaunchStore> self,
                                                                            App& a) -> Task<void> {
    auto result = co_await stores::await_core(a, core->launch_game(request));
    if (!result) co_return;
    (void)self.update(a, [&](LaunchStore& s, Context<LaunchStore>& c) { s.apply_launch_result(*result, c); });
  });
}

void LaunchStore::apply_launch_result(const qh_core::CommandResult& result, Context<LaunchStore>& cx) {
  // Success ends only the active phase. busy stays true, so output lines are still taken, and the
  // state is left to later reports and enter_running.
  if (result) {
    active = false;
  } else if (result.error().kind == qh_core::ErrorKind::Cancelled) {
    // A cancelled launch is not shown as an error: the status starts afresh and the dialog closes,
    // while a failure below keeps the dialog for its message.
    busy = false;
    active = false;
    state = LaunchState::Idle;
    status = qh_logic::launch::loading_status();
    with_overlay(cx.app(), [](OverlayStore& o, Context<OverlayStore>& oc) { o.close(Overlay::Progress, oc); });
  } else {
    const std::string& message = result.error().message;
    qh_log::error("[UI] Launch failed: {}", message);
    // A failure takes the same path as the core's own reports, so its texts and state are worked
    // out in one place. An empty message is replaced, so the detail is not left blank.
    apply_report(*this,
                 qh_logic::launch::ProgressReport{.label = "Ошибка загрузки",
                                                  .hint = "Загрузка отменена",
                                                  .detail = message.empty() ? std::string(kUnknownLaunchError) : message},
                 cx);
    // These come after apply_report, which sets active from the report and clears busy only for a
    // cancelled one.
    busy = false;
    active = false;
    with_overlay(cx.app(), [&](OverlayStore& o, Context<OverlayStore>& oc) { overlay::open_progress(o, status.show_progress, oc); });
  }
  cx.notify();
}

void LaunchStore::apply_progress(const qh_core::CoreEvent::Progress& record, Context<LaunchStore>& cx) {
  // A percent that is not a number keeps the bar and its text where they were.
  const bool finite = std::isfinite(record.percent);
  // The old values are copied first because apply_report may overwrite them. If progress is 40 and
  // a NaN percent arrives, progress is 40 again afterwards, while the report's other changes stay.
  const float progress = status.progress;
  const float bar = status.bar_progress;
  std::string percent_text = status.percent_text;
  apply_report(*this, progress_report(record), cx);
  if (!finite) {
    status.progress = progress;
    status.bar_progress = bar;
    status.percent_text = std::move(percent_text);
  }
  cx.notify();
}

void LaunchStore::push_log_line(std::string_view line, qh_core::OutputStream stream, Context<LaunchStore>& cx) {
  // Lines that arrive outside a launch or while the dialog is closed are dropped, not kept for
  // later.
  if (!busy || !stores::Stores::get(cx.app()).overlay.read().is_open(Overlay::Progress)) return;
  status.log_line = std::string(qh_logic::launch::strip_log_timestamp(line));
  status.log_stream = std::to_underlying(stream);
  cx.notify();
}

// After this apply_report leaves the state alone. Only the show_progress flag is lowered here; the
// dialog itself is not closed.
void LaunchStore::enter_running(Context<LaunchStore>& cx) {
  state = LaunchState::Running;
  status.progress = 0;
  status.bar_progress = 0;
  status.show_progress = false;
  status.busy = true;
  status.button_shows_stage = false;
  cx.notify();
}

void LaunchStore::reset(Context<LaunchStore>& cx) {
  state = LaunchState::Idle;
  busy = false;
  active = false;
  status = qh_logic::launch::loading_status();
  cx.notify();
}

// This hides the progress and does not stop the launch: busy, active, state and launch_task stay
// as they are. A later report that leaves show_progress true opens the dialog again.
void LaunchStore::close_progress(Context<LaunchStore>& cx) {
  status.show_progress = false;
  status.failed = false;
  cx.notify();
  with_overlay(cx.app(), [](OverlayStore& o, Context<OverlayStore>& oc) { o.close(Overlay::Progress, oc); });
}

}  // namespace qh_ui::state::launch
