// The progress bar's fill, glow and highlight, and gradient spans painted as
// one clipped quad per pair of stops.
#include "qh_ui/modals/progress_paint.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "qh_ui/fx.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::modals::progress {
namespace {

using widgets::Color;
using widgets::GradientStop;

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

struct Segment {
  float left = 0;
  float right = 0;
  Color left_color{};
  Color right_color{};
};

}  // namespace

std::span<const GradientStop> normal_fill_stops() { return kNormal; }
std::span<const GradientStop> error_fill_stops() { return kError; }
std::span<const GradientStop> shimmer_stops() { return kShimmer; }

void paint_gradient_span(qh_gui::Scene& scene, const qh_gui::Bounds& bar, const qh_gui::Corners& radii,
                         std::span<const GradientStop> stops, float span_start, float span_end, float visible_start,
                         float visible_end) {
  const float x0 = bar.x;
  const float w = bar.width;
  const float length = span_end - span_start;
  if (stops.empty() || !(length > 0) || !(w > 0) || !std::isfinite(length)) return;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  auto at = [&](const GradientStop& s) { return span_start + s.position * length; };

  std::vector<Segment> segments;
  segments.reserve(stops.size() + 1);
  segments.push_back({-kInf, at(stops.front()), stops.front().color, stops.front().color});
  for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
    segments.push_back({at(stops[i]), at(stops[i + 1]), stops[i].color, stops[i + 1].color});
  }
  segments.push_back({at(stops.back()), kInf, stops.back().color, stops.back().color});

  const float lo = std::max(visible_start, x0);
  const float hi = std::min(visible_end, x0 + w);
  for (const Segment& s : segments) {
    const float l = std::max(s.left, lo);
    const float r = std::min(s.right, hi);
    if (!(r > l)) continue;
    if (s.left_color.alpha <= 0 && s.right_color.alpha <= 0) continue;
    qh_gui::Background background;
    if (s.left_color == s.right_color || std::isinf(s.left) || std::isinf(s.right)) {
      background = widgets::to_rgba(s.left_color);
    } else {
      background = fx::gradient_for_box(90, {s.left_color, (s.left - x0) / w}, {s.right_color, (s.right - x0) / w},
                                        w, bar.height);
    }
    const float clip_left = l <= x0 ? x0 - 1 : l;
    const float clip_right = r >= x0 + w ? x0 + w + 1 : r;
    scene.push_clip({clip_left, bar.y - 1, clip_right - clip_left, bar.height + 2});
    scene.push_quad({.bounds = bar, .background = background, .corner_radii = radii});
    scene.pop_clip();
  }
}

void paint_bar(const BarPaint& paint, const qh_gui::Bounds& bounds, qh_gui::Scene& scene) {
  const float x0 = bounds.x;
  const float w = bounds.width;
  scene.push_clip(bounds);
  float p = paint.percent / 100;
  p = p >= 0 ? std::min(p, 1.0f) : 0.0f;  // a NaN counts as 0
  const float fw = p * w;
  const float start = x0 + paint.sweep * fw;
  const float end = start + fw;
  const float left = std::max(start, x0);
  const float right = std::min(end, x0 + w);
  if (right > left && std::isfinite(start)) {
    const qh_gui::Bounds visible{left, bounds.y, right - left, bounds.height};
    const auto radii = qh_gui::Corners::all(kRadius);
    for (const auto& glow : widgets::outer_shadows(fill_shadows())) scene.push_box_shadow(visible, radii, glow);
    paint_gradient_span(scene, visible, radii, paint.error ? error_fill_stops() : normal_fill_stops(), start,
                        end, left, right);
    fx::paint_inset_shadows(scene, visible, kRadius, fill_shadows(), 1);
  }
  if (paint.shimmer && std::isfinite(paint.shimmer_phase)) {
    const float s = x0 + paint.shimmer_phase * w;
    paint_gradient_span(scene, bounds, qh_gui::Corners::all(kRadius), shimmer_stops(), s, s + w, x0, x0 + w);
  }
  scene.pop_clip();
}

}  // namespace qh_ui::modals::progress
