// Reads a window's pixels through Xlib (XGetImage): what the X server shows
// there, drawn by whichever client (or a pixmap's, which XGetImage reads alike).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <X11/Xlib.h>

namespace qh_testkit::detail {

// Rows top first, `channels` bytes a pixel: 3 (RGB) or 4 (RGBA, alpha 255).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> window_pixels(Display* display, Drawable drawable, int width,
                                                                     int height, int channels);

}  // namespace qh_testkit::detail
