#include "x11_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "qh_testkit/x11_properties.hpp"

namespace smoke {

namespace {

std::vector<unsigned long> cardinals(Display* d, Window w, const char* property) {
  std::vector<unsigned long> out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1 << 16, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success ||
      data == nullptr) {
    return out;
  }
  // Format 32 comes as longs, sign-extended where they are 64 bits wide.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long i = 0; i < count; ++i) out.push_back(values[i] & 0xfffffffful);
  XFree(data);
  return out;
}

}  // namespace

std::vector<XWindowInfo> windows_with_class(const std::string& app_id) {
  std::vector<XWindowInfo> out;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return out;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) != 0) {
    for (unsigned int i = 0; i < n; ++i) {
      XClassHint hint{};
      if (XGetClassHint(d, children[i], &hint) == 0) continue;
      const std::string name = hint.res_name != nullptr ? hint.res_name : "";
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
      if (name != app_id) continue;
      XWindowAttributes attrs{};
      XGetWindowAttributes(d, children[i], &attrs);
      out.push_back({children[i], name, qh_testkit::atom_names(d, children[i], "_NET_WM_STATE"), attrs.width, attrs.height,
                     cardinals(d, children[i], "_NET_WM_ICON")});
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(d);
  return out;
}

bool send_close_request(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
  return true;
}

bool resize_window(unsigned long window, int width, int height) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  XResizeWindow(d, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

std::optional<unsigned long> pixel_at(unsigned long window, int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  std::optional<unsigned long> out;
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(d, window, &attrs) != 0 && x >= 0 && y >= 0 && x < attrs.width && y < attrs.height) {
    if (XImage* image = XGetImage(d, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
      out = XGetPixel(image, 0, 0) & 0xffffffUL;
      XDestroyImage(image);
    }
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace smoke
