// The animation clock: combining the users' frame-rate requests into one ticker.
#include "qh_ui/clock.hpp"

#include <algorithm>

#include "qh_ui/views/background.hpp"

namespace qh_ui::clock {

// Runs one ticker for all keys, at the highest frame rate among the active ones, and drops it when
// none is left. A request for 0 fps counts as 1.
void AnimClock::set_active(std::uint8_t key, bool active, std::uint32_t fps, qh_gui::Context<AnimClock>& cx) {
  if (active) {
    subscribers[key] = std::max<std::uint32_t>(fps, 1);
  } else {
    subscribers.erase(key);
  }
  if (subscribers.empty()) {
    ticker.reset();
    rate = 0;
    return;
  }
  std::uint32_t highest = 0;
  for (const auto& [k, r] : subscribers) highest = std::max(highest, r);
  // An unchanged highest rate keeps the running ticker.
  if (ticker && highest == rate) return;
  ticker = views::background::frame_ticker(cx.weak_entity(), highest, cx.app());
  rate = highest;
}

}  // namespace qh_ui::clock
