// The progress bar's fill, glow and highlight, and gradient spans painted as
// one clipped quad with all their stops.
#include "qh_ui/modals/progress_paint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "qh_ui/fx.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::modals::progress {
namespace {

using widgets::GradientStop;

// The same radius as the track's in bar_track, so the fill's ends follow the well's.
constexpr float kRadius = 8;

constexpr std::array kNormal{GradientStop{palette::kAccent, 0.0f}, GradientStop{palette::kAccentLight, 0.5f},
                             GradientStop{palette::kWarning, 1.0f}};
constexpr std::array kError{GradientStop{palette::kDanger, 0.0f}, GradientStop{palette::kDangerDark, 1.0f}};
constexpr std::array kShimmer{GradientStop{palette::kWhite.at(0.0f), 0.4f},
                              GradientStop{palette::kWhite.at(0.4f), 0.5f},
                              GradientStop{palette::kWhite.at(0.0f), 0.6f}};

const std::vector<widgets::Shadow>& fill_shadows() {
  static const std::vector<widgets::Shadow> shadows{
      {.x = 0, .y = 0, .blur = 12, .spread = 0, .color = palette::kAccent.at(0.5f), .inset = false},
      {.x = 0, .y = 1, .blur = 0, .spread = 0, .color = palette::kWhite.at(0.3f), .inset = true},
  };
  return shadows;
}

}  // namespace

std::span<const GradientStop> normal_fill_stops() { return kNormal; }
std::span<const GradientStop> error_fill_stops() { return kError; }
std::span<const GradientStop> shimmer_stops() { return kShimmer; }

// Paints the part of a gradient laid over span_start to span_end that falls inside both `bar` and
// the visible range. The shape is that of the whole `bar` with its radii, and a clip cuts it down.
// Stops must come in ascending position.
void paint_gradient_span(qh_gui::Scene& scene, const qh_gui::Bounds& bar, const qh_gui::Corners& radii,
                         std::span<const GradientStop> stops, float span_start, float span_end, float visible_start,
                         float visible_end) {
  const float x0 = bar.x;
  const float w = bar.width;
  const float length = span_end - span_start;
  // Written as !(x > 0) so that a NaN is refused along with zero and negative sizes.
  if (stops.empty() || !(length > 0) || !(w > 0) || !std::isfinite(length)) return;
  auto at = [&](const GradientStop& s) { return span_start + s.position * length; };
  float lo = std::max(visible_start, x0);
  float hi = std::min(visible_end, x0 + w);
  // Nothing over the transparent ends of the stops.
  std::size_t first = 0;
  while (first < stops.size() && stops[first].color.alpha <= 0) ++first;
  // Past this point some stop is not transparent, so the backward search for `last` stops before
  // it runs below zero.
  if (first == stops.size()) return;
  std::size_t last = stops.size() - 1;
  while (stops[last].color.alpha <= 0) --last;
  // The limit is the transparent neighbour, since the colour fades in from there. A shimmer span
  // of 0 to 400 is cut to 160 to 240, from its stops at 0.4 and 0.6.
  if (first > 0) lo = std::max(lo, at(stops[first - 1]));
  if (last + 1 < stops.size()) hi = std::min(hi, at(stops[last + 1]));
  if (!(hi > lo)) return;
  // One quad carrying every stop: slices side by side would meet at a
  // fractional x, where each covers the pixel there only in part and the
  // track shows through between them.
  qh_gui::Background background = widgets::to_rgba(stops.front().color);
  if (std::ranges::any_of(stops, [&](const GradientStop& s) { return s.color != stops.front().color; })) {
    qh_gui::CssGradient gradient{.angle = 90, .stops = {}};
    for (const GradientStop& s : stops) {
      // Positions are re-based from the span to the quad and may leave 0 to 1: a span from -200 to
      // 200 over a bar at 0, 400 wide, turns 0, 0.5 and 1 into -0.5, 0 and 0.5.
      gradient.stops.push_back({widgets::to_rgba(s.color), (at(s) - x0) / w});
    }
    background = std::move(gradient);
  }
  // The bar's own ends stay antialiased: a clip reaching past them leaves them to its rounded shape.
  const float clip_left = lo <= x0 ? x0 - 1 : lo;
  const float clip_right = hi >= x0 + w ? x0 + w + 1 : hi;
  scene.push_clip({clip_left, bar.y - 1, clip_right - clip_left, bar.height + 2});
  scene.push_quad({.bounds = bar, .background = std::move(background), .corner_radii = radii});
  scene.pop_clip();
}

void paint_bar(const BarPaint& paint, const qh_gui::Bounds& bounds, qh_gui::Scene& scene) {
  const float x0 = bounds.x;
  const float w = bounds.width;
  // Keeps the fill's outer glow inside the track.
  scene.push_clip(bounds);
  float p = paint.percent / 100;
  p = p >= 0 ? std::min(p, 1.0f) : 0.0f;  // a NaN counts as 0
  const float fw = p * w;
  // The sweep counts in fill widths: at 30 percent of a 400 px track the fill is 120 px, and a
  // sweep of 2.5 puts it at 300 to 420, of which 300 to 400 shows.
  const float start = x0 + paint.sweep * fw;
  const float end = start + fw;
  const float left = std::max(start, x0);
  const float right = std::min(end, x0 + w);
  if (right > left && std::isfinite(start)) {
    const qh_gui::Bounds visible{left, bounds.y, right - left, bounds.height};
    const auto radii = qh_gui::Corners::all(kRadius);
    // The glow goes under the fill and the inset light over it. The gradient gets the uncut start
    // and end, so its colours travel with the fill instead of being squeezed at the track's edge.
    for (const auto& glow : widgets::outer_shadows(fill_shadows())) scene.push_box_shadow(visible, radii, glow);
    paint_gradient_span(scene, visible, radii, paint.error ? error_fill_stops() : normal_fill_stops(), start,
                        end, left, right);
    fx::paint_inset_shadows(scene, visible, kRadius, fill_shadows(), 1);
  }
  // The highlight crosses the whole track, not just the filled part.
  if (paint.shimmer && std::isfinite(paint.shimmer_phase)) {
    const float s = x0 + paint.shimmer_phase * w;
    paint_gradient_span(scene, bounds, qh_gui::Corners::all(kRadius), shimmer_stops(), s, s + w, x0, x0 + w);
  }
  scene.pop_clip();
}

}  // namespace qh_ui::modals::progress
