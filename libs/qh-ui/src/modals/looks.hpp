// Looks the dialogs share beyond the palette's single colours: the diagonal
// two-stop fill, the dark well behind fields, switches and tracks, a sunken
// track's shadows, a field's focus ring, the faint glass of secondary buttons
// and cards, and the hover borders.
//
//   div().child(fx::fx_canvas({.fills = {looks::field_well()}, .shadows = looks::track_shadows(), .radius = 6}));
#pragma once

#include <vector>

#include "qh_ui/widgets/color.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::modals::looks {

using widgets::Color;
using widgets::Gradient;
using widgets::Shadow;

// `from` at the top left corner to `to` at the bottom right (135 degrees).
[[nodiscard]] inline Gradient diagonal(Color from, Color to) { return Gradient{135, {{from, 0}, {to, 1}}}; }

// The near-black well behind the path fields, the select, an off switch and
// the bars' tracks.
[[nodiscard]] inline Gradient field_well() {
  return diagonal(palette::kSurfaceDeep.at(0.9f), palette::kSurfaceWindow.at(0.95f));
}

// A sunken track: a shadow inside along its top and a faint light line under it.
[[nodiscard]] inline std::vector<Shadow> track_shadows() {
  return {{0, 2, 4, 0, palette::kBlack.at(0.3f), true}, {0, 1, 0, 0, palette::kWhite.at(0.05f)}};
}

// A field's shadow inside at rest, and with the accent ring around it when focused.
[[nodiscard]] inline std::vector<Shadow> field_rest_shadows() {
  return {{0, 2, 4, 0, palette::kBlack.at(0.2f), true}};
}
[[nodiscard]] inline std::vector<Shadow> field_focus_shadows() {
  return {{0, 2, 4, 0, palette::kBlack.at(0.2f), true}, {0, 0, 0, 3, palette::kAccent.at(0.15f)}};
}

// The faint white glass of a secondary button or a choice, brighter when hovered.
[[nodiscard]] inline Gradient glass(bool hovered) {
  return hovered ? diagonal(palette::kWhite.at(0.10f), palette::kWhite.at(0.05f))
                 : diagonal(palette::kWhite.at(0.05f), palette::kWhite.at(0.02f));
}

}  // namespace qh_ui::modals::looks
