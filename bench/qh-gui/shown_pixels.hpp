// The pixels the X server shows for the benchmark's window.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qh_bench {

// RGB, rows top first, of the only viewable top-level window of `width` ×
// `height` on the display in DISPLAY; none when there is no such window.
std::optional<std::vector<std::uint8_t>> shown_window_rgb(int width, int height);

}  // namespace qh_bench
