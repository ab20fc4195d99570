// The display scale the desktop asks for, from what it sets at start: GDK_SCALE
// (a whole number, as GTK takes it) when set, else the X resources' Xft.dpi
// over 96 (GNOME's and KDE's text scaling, fractional), else 1.
//
//   float s = qh_gui::desktop_scale(std::getenv("GDK_SCALE"), resources);  // "Xft.dpi:\t144\n..." gives 1.5
#pragma once

#include <string_view>

namespace qh_gui {

// `gdk_scale`: the variable's value or null; `x_resources`: the resource
// database string of the display (empty when there is none). Values outside
// 1..8 are ignored.
[[nodiscard]] float desktop_scale(const char* gdk_scale, std::string_view x_resources);

}  // namespace qh_gui
