// The offline store: the countdown to the core's next reconnect attempt.
#include "qh_ui/state/offline.hpp"

#include <algorithm>
#include <chrono>

namespace qh_ui::state::offline {

using qh_gui::App;
using qh_gui::Context;
using qh_gui::Task;
using qh_gui::WeakEntity;
using namespace std::chrono_literals;

void OfflineStore::start_countdown(std::uint32_t seconds, std::uint32_t new_interval, Context<OfflineStore>& cx) {
  // An interval of zero becomes 30, and the seconds are capped by the interval, so ratio() stays
  // within 0 and 1 after this: 45 seconds with an interval of 30 start at 30.
  interval = new_interval == 0 ? 30 : new_interval;
  seconds_left = std::min(interval, seconds);
  countdown_started = true;
  // The old countdown is let go before a new one starts; two loops would each take off a second
  // per tick.
  countdown_task = {};
  if (seconds != 0) {
    countdown_task = cx.spawn([](WeakEntity<OfflineStore> self, App& app) -> Task<void> {
      for (;;) {
        co_await app.timer(1s);
        auto go_on = self.update(app, [](OfflineStore& s, Context<OfflineStore>& c) {
          // The value before the step decides: at 1 the step shows 0 and ends the loop, so 3
          // seconds take three ticks.
          const std::uint32_t before = s.seconds_left;
          if (s.seconds_left > 0) --s.seconds_left;
          c.notify();
          return before > 1;
        });
        if (!go_on || !*go_on) co_return;
      }
    });
  }
  cx.notify();
}

void OfflineStore::mark_offline_at_startup(const qh_core::ReconnectStatus& status, Context<OfflineStore>& cx) {
  if (!status.active) return;
  offline = true;
  start_countdown(status.seconds_left, status.interval, cx);
}

void OfflineStore::go_online(Context<OfflineStore>& cx) {
  offline = false;
  countdown_task = {};
  cx.notify();
}

float OfflineStore::ratio() const {
  return interval == 0 ? 0.0f : static_cast<float>(seconds_left) / static_cast<float>(interval);
}

}  // namespace qh_ui::state::offline
