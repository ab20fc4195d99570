// Cubic-bezier easing and the interpolation of paint values.
#include "qh_gui/animation.hpp"

#include <algorithm>
#include <cmath>

namespace qh_gui {

// Turns progress into eased values and blends paint values between two states. The easing curve
// gives y for x, so the parameter t at which the curve reaches x is solved first, then put into
// the y polynomial. The lerp overloads build on one another: a shadow list blends shadows, and a
// shadow blends its colour. The result of the easing is not clamped, so a blend may get a t
// outside 0 to 1.
float CubicBezier::operator()(float x_in) const {
  const double x = std::clamp(static_cast<double>(x_in), 0.0, 1.0);
  if (x1 == 0 && y1 == 0 && x2 == 1 && y2 == 1) return static_cast<float>(x);
  const double cx = 3.0 * x1, bx = 3.0 * (x2 - x1) - cx, ax = 1.0 - cx - bx;
  const double cy = 3.0 * y1, by = 3.0 * (y2 - y1) - cy, ay = 1.0 - cy - by;
  auto curve_x = [&](double t) { return ((ax * t + bx) * t + cx) * t; };
  auto curve_y = [&](double t) { return ((ay * t + by) * t + cy) * t; };
  constexpr double kEpsilon = 1e-6;
  // Newton's method from t = x, then bisection where it does not settle.
  double t = x;
  for (int step = 0; step < 8; ++step) {
    const double error = curve_x(t) - x;
    if (std::abs(error) < kEpsilon) return static_cast<float>(curve_y(t));
    const double slope = (3.0 * ax * t + 2.0 * bx) * t + cx;
    // A nearly flat slope would throw the next step far outside the curve, so bisection takes
    // over, starting again from t = x.
    if (std::abs(slope) < kEpsilon) break;
    t -= error / slope;
  }
  double low = 0, high = 1;
  t = x;
  while (high > low) {
    const double at = curve_x(t);
    if (std::abs(at - x) < kEpsilon) break;
    if (x > at) low = t;
    else high = t;
    t = low + (high - low) * 0.5;
    // Halving the interval from width 1 gets below 1e-6 after about 20 rounds, which bounds the
    // loop.
    if (high - low < kEpsilon) break;
  }
  return static_cast<float>(curve_y(t));
}

Rgba lerp(Rgba a, Rgba b, float t) {
  const float alpha = lerp(a.a, b.a, t);
  // Guards the division by alpha below.
  if (alpha <= 0) return Rgba{lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t), 0};
  // Channels are weighted by their alpha, then divided back. Opaque red to transparent black at
  // 0.5 gives 0.5 / 0.5 = 1, so red stays red while it fades.
  auto channel = [&](float ca, float cb) { return std::clamp(lerp(ca * a.a, cb * b.a, t) / alpha, 0.0f, 1.0f); };
  return Rgba{channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), std::clamp(alpha, 0.0f, 1.0f)};
}

Length lerp(Length a, Length b, float t) {
  // Values in different units have no midpoint, so the result jumps from a to b at t = 0.5.
  if (a.unit != b.unit || a.is_auto()) return t < 0.5f ? a : b;
  return Length{a.unit, lerp(a.value, b.value, t)};
}

Corners lerp(const Corners& a, const Corners& b, float t) {
  return Corners{lerp(a.top_left, b.top_left, t), lerp(a.top_right, b.top_right, t),
                 lerp(a.bottom_right, b.bottom_right, t), lerp(a.bottom_left, b.bottom_left, t)};
}

BoxShadow lerp(const BoxShadow& a, const BoxShadow& b, float t) {
  return BoxShadow{.offset = lerp(a.offset, b.offset, t),
                   .blur_radius = std::max(0.0f, lerp(a.blur_radius, b.blur_radius, t)),
                   .spread = lerp(a.spread, b.spread, t),
                   .color = lerp(a.color, b.color, t)};
}

std::vector<BoxShadow> lerp(const std::vector<BoxShadow>& a, const std::vector<BoxShadow>& b, float t) {
  std::vector<BoxShadow> out(std::max(a.size(), b.size()));
  const BoxShadow none{};  // transparent; colours mix premultiplied, so it just fades
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = lerp(i < a.size() ? a[i] : none, i < b.size() ? b[i] : none, t);
  return out;
}

}  // namespace qh_gui
