// Where the "buttons" scene of qh-ui-window-shots puts its buttons, so that
// the picture test can point at each one: dialog buttons in the first row,
// tile buttons in the second, on a dialog card's ground.
#pragma once

#include <array>

namespace qh_ui_shots {

struct Placed {
  const char* id;
  float x;  // top-left corner in the window, logical px
  float y;
  float width;
};

inline constexpr float kButtonsWidth = 672;
inline constexpr float kButtonsHeight = 220;

// variant 0, 1, 2
inline constexpr std::array<Placed, 3> kDialogButtons{{
    {"dialog-neutral", 24, 40, 160},
    {"dialog-accent", 200, 40, 160},
    {"dialog-danger", 376, 40, 160},
}};
// mode 0 variants 0, 1, 2; then mode 1 and mode 2 of variant 0
inline constexpr std::array<Placed, 5> kTileButtons{{
    {"tile-orange", 24, 120, 112},
    {"tile-violet", 148, 120, 112},
    {"tile-red", 272, 120, 120},
    {"tile-flat", 404, 120, 132},
    {"tile-compact", 548, 120, 100},
}};

}  // namespace qh_ui_shots
