// The line the scenes with a stopped clock print once each window shows the
// stopped time; the picture tests wait for it before they take a picture.
#pragma once

namespace qh_ui_shots {

inline constexpr const char* kStillLine = "shots: the clock stands and every window has drawn at it";

}  // namespace qh_ui_shots
