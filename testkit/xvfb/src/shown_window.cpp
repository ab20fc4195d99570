#include "qh_testkit/shown_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qh_testkit {

std::optional<std::vector<std::uint8_t>> shown_window_rgb(int width, int height) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  Window root = 0, parent = 0, *children = nullptr, found = 0;
  unsigned count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable && a.width == width &&
          a.height == height)
        found = children[i];
    }
    XFree(children);
  }
  std::optional<std::vector<std::uint8_t>> out;
  if (XImage* shown = found != 0 ? XGetImage(d, found, 0, 0, width, height, AllPlanes, ZPixmap) : nullptr) {
    out.emplace();
    out->reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long p = XGetPixel(shown, x, y);
        out->insert(out->end(), {static_cast<std::uint8_t>((p >> 16) & 0xff), static_cast<std::uint8_t>((p >> 8) & 0xff),
                                 static_cast<std::uint8_t>(p & 0xff)});
      }
    }
    XDestroyImage(shown);
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace qh_testkit
