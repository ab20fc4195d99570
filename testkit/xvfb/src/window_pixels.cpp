/*
 * Fetches the whole area in one XGetImage call, then unpacks it pixel by pixel into a byte vector,
 * giving nullopt when no image comes back.
 */
#include "window_pixels.hpp"

#include <X11/Xutil.h>

namespace qh_testkit::detail {

std::optional<std::vector<std::uint8_t>> window_pixels(Display* display, Drawable drawable, int width, int height,
                                                       int channels) {
  XImage* shown = XGetImage(display, drawable, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (shown == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(channels));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, so 0x336699
      // becomes the bytes 0x33, 0x66, 0x99.
      const unsigned long p = XGetPixel(shown, x, y);
      out.insert(out.end(), {static_cast<std::uint8_t>((p >> 16) & 0xff), static_cast<std::uint8_t>((p >> 8) & 0xff),
                             static_cast<std::uint8_t>(p & 0xff)});
      // The alpha byte is a constant, not something read from the server.
      if (channels == 4) out.push_back(255);
    }
  }
  XDestroyImage(shown);
  return out;
}

}  // namespace qh_testkit::detail
