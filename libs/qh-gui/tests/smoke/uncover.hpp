// The smoke program's "--uncover" run: a window over another goes, and what
// it covered of the other shows that window's frame again at once.
#pragma once

namespace smoke {

// A small window stands over a larger one; at the larger one's next frame
// the small one is removed, and the loop is then held (no event read, no
// frame drawn) while the uncovered middle of the larger window, read from
// the X server, must show its own colour. 0 when every check held.
int run_uncover();

}  // namespace smoke
