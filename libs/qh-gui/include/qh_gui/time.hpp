// The framework's notion of time: a monotonic instant and a duration.
// Every time the framework reads comes from its platform's clock, so that the
// headless platform can run it on virtual time.
#pragma once

#include <chrono>

namespace qh_gui {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = Clock::duration;

}  // namespace qh_gui
