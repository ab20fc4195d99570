// Window properties read through Xlib, for tests that look at what a window
// told the window manager.
//
//   qh_testkit::atom_names(display, window, "_NET_WM_STATE")   // {"_NET_WM_STATE_HIDDEN", ...}
#pragma once

#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace qh_testkit {

// The names of the atoms in an ATOM-typed property (at most 64); empty when
// the window has none.
[[nodiscard]] std::vector<std::string> atom_names(Display* display, Window window, const char* property);

}  // namespace qh_testkit
