// The launch progress bar's coloured parts: the fill with its glow and the
// moving highlight (paint_bar, the progress dialog's canvas), and a gradient
// of any number of stops spread over a horizontal span of a rounded bar
// (paint_gradient_span, also the play panel's progress line).
//
//   qh_ui::modals::progress::paint_bar({.percent = 40}, track, scene);
//   qh_ui::modals::progress::paint_gradient_span(scene, bar, qh_gui::Corners::all(8), stops,
//                                                start, end, bar.x, bar.x + bar.width);
#pragma once

#include <cstdint>
#include <span>

#include <qh_gui/geometry.hpp>
#include <qh_gui/scene.hpp>

#include "qh_ui/widgets/color.hpp"

namespace qh_ui::modals::progress {

// What the bar's canvas paints in one frame.
struct BarPaint {
  bool shimmer = false;       // the moving highlight over the track
  float shimmer_phase = 0;    // -1..1: the highlight's brightest point runs from half a track left of the bar to half right
  float percent = 0;          // 0..100, clamped when painting
  float sweep = 0;            // offset of the fill in fill widths (-1..2.5 for the indeterminate sweep)
  bool error = false;         // the fill in red
};

// The stop tables of the bar.
[[nodiscard]] std::span<const widgets::GradientStop> normal_fill_stops();
[[nodiscard]] std::span<const widgets::GradientStop> error_fill_stops();
[[nodiscard]] std::span<const widgets::GradientStop> shimmer_stops();

// The fill and the highlight inside `bounds` (the whole track).
void paint_bar(const BarPaint& paint, const qh_gui::Bounds& bounds, qh_gui::Scene& scene);

// `stops` spread over [span_start, span_end] (window x), shown only within
// [visible_start, visible_end] and within `bar`: one quad of the whole bar
// (with `radii`, so that it keeps the bar's rounded ends) with every stop in
// one gradient, under a clip to the part shown.
void paint_gradient_span(qh_gui::Scene& scene, const qh_gui::Bounds& bar, const qh_gui::Corners& radii,
                         std::span<const widgets::GradientStop> stops, float span_start, float span_end,
                         float visible_start, float visible_end);

}  // namespace qh_ui::modals::progress
