// The smoke program's "--resize" run: a window resized from outside, as a
// window manager or `xdotool windowsize` does, shows whole frames at each size.
#pragma once

namespace smoke {

// Grows, shrinks and grows again a window (one that asked not to be
// resizable: window managers may resize it anyway), with hover frames between
// the sizes; after each step the window as the X server shows it must equal a
// whole frame of the same scene drawn offscreen. 0 when every check held.
int run_resize();

}  // namespace smoke
