// Looks at the smoke program's windows from a second X connection, as a
// window manager would.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace smoke {

struct XWindowInfo {
  unsigned long id = 0;
  std::string wm_class;       // instance name
  std::vector<std::string> net_wm_state;
  int width = 0;
  int height = 0;
  // _NET_WM_ICON: width, height, then ARGB pixels (empty when there is none).
  std::vector<unsigned long> net_wm_icon;
};

// Top-level windows whose WM_CLASS instance is `app_id`.
[[nodiscard]] std::vector<XWindowInfo> windows_with_class(const std::string& app_id);
// Sends WM_DELETE_WINDOW to the window, like a close button. False when the
// display cannot be opened.
bool send_close_request(unsigned long window);
// Resizes the window from outside, as a window manager or `xdotool
// windowsize` does. False when the display cannot be opened.
bool resize_window(unsigned long window, int width, int height);
// The colour shown at (x, y) of the window as 0xRRGGBB, none when the display
// cannot be opened or the point is outside the window.
[[nodiscard]] std::optional<unsigned long> pixel_at(unsigned long window, int x, int y);

}  // namespace smoke
