// The pixels the X server shows for a window: what a person would see, to
// compare against a frame drawn offscreen.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qh_testkit {

// RGB, rows top first, of the only viewable top-level window of `width` ×
// `height` on the display in DISPLAY; none when there is no such window.
std::optional<std::vector<std::uint8_t>> shown_window_rgb(int width, int height);

}  // namespace qh_testkit
