/*
 * Finds a viewable top-level window of exactly the given size on the display named by DISPLAY and
 * returns its pixels as RGB, over a connection opened and closed within the call.
 */
#include "qh_testkit/shown_window.hpp"

#include "window_pixels.hpp"

namespace qh_testkit {

std::optional<std::vector<std::uint8_t>> shown_window_rgb(int width, int height) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  Window root = 0, parent = 0, *children = nullptr, found = 0;
  unsigned count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      // An unmapped window has no contents to read and XGetImage would fail on it, hence the
      // IsViewable test. XQueryTree lists children from bottom to top, so letting later matches
      // overwrite found picks the topmost one.
      if (XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable && a.width == width &&
          a.height == height)
        found = children[i];
    }
    XFree(children);
  }
  std::optional<std::vector<std::uint8_t>> out;
  if (found != 0) out = detail::window_pixels(d, found, width, height, 3);
  XCloseDisplay(d);
  return out;
}

}  // namespace qh_testkit
