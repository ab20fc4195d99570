// The animation clock: one ticker shared by every running animation of the
// interface, held by the registry.
#pragma once

namespace qh_ui::clock {

struct AnimClock {};

}  // namespace qh_ui::clock
