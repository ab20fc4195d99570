// The animation clock: one ticker shared by the continuously animated views.
// Each user registers under its own key with the frame rate it wants; while
// any is registered the clock notifies its observers at the highest rate.
//
//   clock.update(cx, [](AnimClock& c, qh_gui::Context<AnimClock>& ctx) {
//     c.set_active(kHalo, true, 30, ctx);     // ticks at 30 per second
//     c.set_active(kBackground, true, 60, ctx);  // one ticker, now at 60
//   });
//   // views observe the clock entity and re-render on each notification
//
// Keys: 0 the main window's background, 1 the status halo, 2 and 3 the
// dialogs, 4 the play panel. A rate of 0 counts as 1.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include <qh_gui/entity.hpp>
#include <qh_gui/task.hpp>

namespace qh_ui::clock {

struct AnimClock {
  std::uint32_t rate = 0;
  std::optional<qh_gui::Task<void>> ticker;
  std::map<std::uint8_t, std::uint32_t> subscribers;

  void set_active(std::uint8_t key, bool active, std::uint32_t fps, qh_gui::Context<AnimClock>& cx);
  [[nodiscard]] bool is_ticking() const { return ticker.has_value(); }
};

}  // namespace qh_ui::clock
