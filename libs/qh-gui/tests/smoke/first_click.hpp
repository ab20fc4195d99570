// The smoke program's "--first-click" run: a click on a window that another
// window has the focus from acts on the first press, as in any desktop
// program, not only focusing the window.
#pragma once

namespace smoke {

// Opens a 400 × 300 window filled with one button and a 300 × 200 window
// beside it, prints "ready" once both have drawn, then waits up to 30 s for a
// click on the button (the test focuses the other window first and clicks,
// so the window manager focuses this one with that same click). Prints
// "clicked" and exits 0 on the first click; 1 when none came.
int run_first_click();

}  // namespace smoke
