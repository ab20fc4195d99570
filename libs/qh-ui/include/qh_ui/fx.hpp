// Painting the interface's CSS-style looks with the framework's primitives:
// shadow lists blended for hover effects, CSS gradients converted to the
// framework's two-stop gradient for a given box, fills (up to three stops)
// painted as quads, and the canvas element that builders put behind their
// content.
//
//   div().relative().border(1, line).child(
//       qh_ui::fx::fx_canvas({.fills = {Gradient{145, {{c0, 0}, {c1, 1}}}}, .radius = 24, .outset = 1}));
//   auto g = qh_ui::fx::gradient_for_box(30, s0, s1, 200, 100);   // angle ≈ 16.102, D = height
#pragma once

#include <vector>

#include <qh_gui/element.hpp>
#include <qh_gui/scene.hpp>

#include "qh_ui/widgets/color.hpp"

namespace qh_ui::fx {

using widgets::Fill;
using widgets::GradientStop;
using widgets::Shadow;

// Entry by entry from a to b (t clamped); lists that differ in an inset mark
// switch at t = 0.5; an entry missing on one side grows from nothing.
[[nodiscard]] std::vector<Shadow> lerp_shadows(const std::vector<Shadow>& a, const std::vector<Shadow>& b, float t);
// Every length of the list (offsets, blur, spread) times `factor`, colours
// and inset marks kept: the shadows of an element drawn `factor` times its size.
[[nodiscard]] std::vector<Shadow> scaled_shadows(std::vector<Shadow> shadows, float factor);

// The framework's two-stop gradient showing the CSS gradient (angle, s0, s1)
// on a box of `width` × `height`.
[[nodiscard]] qh_gui::LinearGradient gradient_for_box(float angle, const GradientStop& s0, const GradientStop& s1,
                                                      float width, float height);

// Paints `fills` in order into the rounded rectangle, alphas multiplied by
// max(opacity, 0) when the opacity is below 1.
void paint_fills(qh_gui::Scene& scene, const qh_gui::Bounds& bounds, const qh_gui::Corners& radii,
                 const std::vector<Fill>& fills, float opacity);

// Inset-marked shadows painted over `bounds` (alphas × min(opacity, 1)).
void paint_inset_shadows(qh_gui::Scene& scene, const qh_gui::Bounds& bounds, float radius,
                         const std::vector<Shadow>& shadows, float opacity);

// What an fx canvas paints.
struct FxCanvas {
  std::vector<Fill> fills{};      // painted in order
  std::vector<Shadow> shadows{};  // the inset-marked ones are painted, over the fills
  float radius = 0;               // px, every corner
  // How far the fills reach past the canvas on every side, px: a box with a
  // 1 px border takes 1, so that its fill runs under the border to its outer
  // edge (the border is painted above).
  float outset = 0;
  // Multiplies the alphas of fills and shadows; a value of 0 or less counts
  // as 1 (opaque).
  float opacity = 1;
};

// A canvas covering its parent (absolute, full size) that paints the fills on
// its bounds grown by `outset` with `radius`, then the inset-marked shadows
// inside with radius max(radius − outset, 0).
// It is a fill layer of its parent: the parent's border is painted above it.
[[nodiscard]] qh_gui::Element fx_canvas(FxCanvas canvas);

}  // namespace qh_ui::fx
