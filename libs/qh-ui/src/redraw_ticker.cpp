// The redraw ticker's loop.
#include "qh_ui/views/background.hpp"

namespace qh_ui::views::background {

// Calls tick about once per interval until it returns false; waking a whole interval or more late
// restarts the cadence from now, without a burst of catch-up calls.
qh_gui::Task<void> run_redraw_ticker(qh_gui::App& cx, qh_gui::Duration interval,
                                     std::function<bool(qh_gui::App&)> tick) {
  qh_gui::Instant next = cx.now() + interval;
  for (;;) {
    if (cx.now() < next) co_await cx.timer_at(next);
    const qh_gui::Instant now = cx.now();
    next += interval;
    if (now >= next) next = now + interval;
    if (!tick(cx)) co_return;
  }
}

}  // namespace qh_ui::views::background
