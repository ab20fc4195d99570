// The status store: pings of the game server, at most one at a time and only
// while the main window is active.
#include "qh_ui/state/status.hpp"

#include <chrono>

#include "qh_ui/stores.hpp"

namespace qh_ui::state::status {

using qh_gui::App;
using qh_gui::Context;
using qh_gui::Task;
using qh_gui::WeakEntity;
using namespace std::chrono_literals;

namespace {

// Completes without awaiting, so that refresh can hand back a task even when it sends no ping.
Task<void> finished() { co_return; }

}  // namespace

Task<void> StatusStore::refresh(Context<StatusStore>& cx) {
  // Only apply_ping clears `loading`, so the returned task has to be kept or detached until it
  // ends; the callers here detach it.
  if (loading || !active) return cx.app().spawn(finished());
  loading = true;
  auto core = stores::Stores::get(cx.app()).core;
  return cx.spawn([core](WeakEntity<StatusStore> self, App& app) -> Task<void> {
    auto answer = co_await stores::await_core(app, core->ping_server());
    (void)self.update(app, [&](StatusStore& s, Context<StatusStore>& c) { s.apply_ping(answer, c); });
  });
}

void StatusStore::apply_ping(const std::optional<qh_core::servers::ServerStatus>& status, Context<StatusStore>& cx) {
  // Cleared before the comparison below, or an unchanged answer would block every later ping.
  loading = false;
  // No answer at all counts as an error, which is kept apart from a server that is reported
  // offline.
  const ServerState next = !status          ? ServerState::error()
                           : status->online ? ServerState::online(status->players_online)
                                            : ServerState::offline();
  if (next == server) return;
  server = next;
  cx.notify();
}

void StatusStore::start_periodic_refresh(Context<StatusStore>& cx) {
  refresh_task = cx.spawn([](WeakEntity<StatusStore> self, App& app) -> Task<void> {
    for (;;) {
      co_await app.timer(15s);
      // The loop keeps turning while the store is inactive; refresh then sends nothing. An empty
      // result from the update ends the loop.
      auto ping = self.update(app, [](StatusStore& s, Context<StatusStore>& c) { return s.refresh(c); });
      if (!ping) co_return;
      // Detached, so that the next 15 s run from here and not from the ping's answer.
      ping->detach();
    }
  });
}

void StatusStore::set_active(bool now_active, Context<StatusStore>& cx) {
  if (now_active == active) return;
  active = now_active;
  cx.notify();
  // Pings at once instead of waiting for the next 15 s turn. `active` must be set by now, as
  // refresh returns early without it.
  if (active) refresh(cx).detach();
}

}  // namespace qh_ui::state::status
