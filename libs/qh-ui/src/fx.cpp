// Shadow blending, CSS gradients on the framework's gradient, fills and the
// canvas element that paints them.
#include "qh_ui/fx.hpp"

#include <algorithm>
#include <any>
#include <cmath>

namespace qh_ui::fx {
namespace {

// Paints fills and inset shadows into a scene and blends shadow lists. fx_canvas wraps fills and
// shadows in an element; on painting, paint_fills draws the fills in order, then
// paint_inset_shadows adds the inset shadows. Gradients come with CSS angles and stop positions
// and pass through gradient_for_box, which converts both for the framework's gradient of two
// stops. Outer shadows are skipped when the canvas paints, so the element must carry them itself.
constexpr float kMinSpan = 1.1920929e-7f;  // 2^-23

qh_gui::GradientStop stop(const GradientStop& s, float position, float alpha_k) {
  qh_gui::Rgba c = widgets::to_rgba(s.color);
  c.a *= alpha_k;
  return {c, position};
}

qh_gui::Rgba solid(widgets::Color c, float alpha_k) {
  qh_gui::Rgba r = widgets::to_rgba(c);
  r.a *= alpha_k;
  return r;
}

void push_gradient(qh_gui::Scene& scene, const qh_gui::Bounds& b, const qh_gui::Corners& radii, float angle,
                   const GradientStop& s0, const GradientStop& s1, float alpha_k) {
  qh_gui::LinearGradient g = gradient_for_box(angle, s0, s1, b.width, b.height);
  g.from.color.a *= alpha_k;
  g.to.color.a *= alpha_k;
  scene.push_quad({.bounds = b, .background = g, .corner_radii = radii});
}

float nearest(float v) { return std::round(v); }

// The framework's gradient has two stops, so three are drawn as two gradients meeting at the
// middle stop m. Along an axis the box is cut there into two quads; at other angles two gradients
// over the whole box are laid on top of each other.
void paint_three_stops(qh_gui::Scene& scene, const qh_gui::Bounds& b, const qh_gui::Corners& radii, float angle,
                       const std::vector<GradientStop>& s, float k) {
  const float m = s[1].position;
  float a = std::fmod(angle, 360.0f);
  if (a < 0) a += 360;
  auto near = [a](float v) { return std::abs(a - v) <= 0.001f; };
  const GradientStop first_end{s[1].color, 1};
  // Each part has its own 0 to 1, so the outer stops are rescaled: with m = 0.4, a first stop at
  // 0.1 lands at 0.25. kMinSpan guards the division when m is 0 or 1.
  const GradientStop first_start{s[0].color, s[0].position / std::max(m, kMinSpan)};
  const GradientStop second_start{s[1].color, 0};
  const GradientStop second_end{s[2].color, (s[2].position - m) / std::max(1 - m, kMinSpan)};
  if (near(0) || near(90) || near(180) || near(270) || near(360)) {
    const bool vertical = near(0) || near(180) || near(360);
    qh_gui::Bounds start_part = b;
    qh_gui::Bounds end_part = b;
    qh_gui::Corners start_radii = radii;
    qh_gui::Corners end_radii = radii;
    if (vertical) {
      // 180: the gradient starts at the top; 0: at the bottom.
      const bool down = near(180);
      // The cut is rounded once and the other part takes the rest, so the two meet without gap or
      // overlap: height 101 with m = 0.3 downwards gives 30 and 71.
      const float top_h = nearest(b.height * (down ? m : 1 - m));
      qh_gui::Bounds top{b.x, b.y, b.width, top_h};
      qh_gui::Bounds bottom{b.x, b.y + top_h, b.width, b.height - top_h};
      qh_gui::Corners top_r{radii.top_left, radii.top_right, 0, 0};
      qh_gui::Corners bottom_r{0, 0, radii.bottom_right, radii.bottom_left};
      start_part = down ? top : bottom;
      end_part = down ? bottom : top;
      start_radii = down ? top_r : bottom_r;
      end_radii = down ? bottom_r : top_r;
    } else {
      const bool right = near(90);
      const float left_w = nearest(b.width * (right ? m : 1 - m));
      qh_gui::Bounds left{b.x, b.y, left_w, b.height};
      qh_gui::Bounds rest{b.x + left_w, b.y, b.width - left_w, b.height};
      qh_gui::Corners left_r{radii.top_left, 0, 0, radii.bottom_left};
      qh_gui::Corners right_r{0, radii.top_right, radii.bottom_right, 0};
      start_part = right ? left : rest;
      end_part = right ? rest : left;
      start_radii = right ? left_r : right_r;
      end_radii = right ? right_r : left_r;
    }
    push_gradient(scene, start_part, start_radii, angle, first_start, first_end, k);
    push_gradient(scene, end_part, end_radii, angle, second_start, second_end, k);
    return;
  }
  // The upper layer starts at m as the last colour with alpha 0, so it fades in over the first
  // gradient without a foreign tint.
  widgets::Color clear = s[2].color;
  clear.alpha = 0;
  push_gradient(scene, b, radii, angle, s[0], s[1], k);
  push_gradient(scene, b, radii, angle, GradientStop{clear, m}, s[2], k);
}

}  // namespace

std::vector<Shadow> lerp_shadows(const std::vector<Shadow>& a, const std::vector<Shadow>& b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  if (t <= 0) return a;
  if (t >= 1) return b;
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t j = 0; j < common; ++j) {
    // An inset and an outer shadow have no state between them, so one such pair makes the whole
    // list switch at t = 0.5.
    if (a[j].inset != b[j].inset) return t < 0.5f ? a : b;
  }
  std::vector<Shadow> out;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t j = 0; j < n; ++j) {
    Shadow x = j < a.size() ? a[j] : Shadow{};
    Shadow y = j < b.size() ? b[j] : Shadow{};
    // A shadow without a partner blends from or to an invisible one of no size in its own colour,
    // so it grows or shrinks without changing hue.
    if (j >= a.size()) x = Shadow{0, 0, 0, 0, {y.color.red, y.color.green, y.color.blue, 0}, y.inset};
    if (j >= b.size()) y = Shadow{0, 0, 0, 0, {x.color.red, x.color.green, x.color.blue, 0}, x.inset};
    auto l = [t](float p, float q) { return p + (q - p) * t; };
    out.push_back({l(x.x, y.x), l(x.y, y.y), l(x.blur, y.blur), l(x.spread, y.spread),
                   widgets::mix_color(x.color, y.color, t), x.inset});
  }
  return out;
}

std::vector<Shadow> scaled_shadows(std::vector<Shadow> shadows, float factor) {
  for (Shadow& s : shadows) {
    s.x *= factor;
    s.y *= factor;
    s.blur *= factor;
    s.spread *= factor;
  }
  return shadows;
}

qh_gui::LinearGradient gradient_for_box(float angle, const GradientStop& s0, const GradientStop& s1, float width,
                                        float height) {
  // An empty box would divide by zero below, so angle and stops pass through unconverted.
  if (width <= 0 || height <= 0) return {angle, stop(s0, s0.position, 1), stop(s1, s1.position, 1)};
  const float w = width;
  const float h = height;
  const float theta = angle * 0.017453292f;
  const float s = std::sin(theta);
  const float c = std::cos(theta);
  // Length of the CSS gradient line: a 200 x 100 box at 135 degrees gives 0.7071 * 300 = 212.1.
  const float length = std::abs(s) * w + std::abs(c) * h;
  // phi is the angle bent by the box's aspect ratio so that components(phi) points along the CSS
  // direction again. For 200 x 100 at 135 degrees phi is about 153.4 degrees, and x and y both
  // come out at 0.447.
  float phi = w > h ? std::atan2(s, c * w / h) : std::atan2(s * h / w, c);
  auto components = [w, h](float f, float& x, float& y) {
    if (w > h) {
      x = std::sin(f);
      y = -std::cos(f) * h / w;
    } else {
      x = std::sin(f) * w / h;
      y = -std::cos(f);
    }
  };
  float x = 0;
  float y = 0;
  components(phi, x, y);
  // At the diagonals, such as 135 degrees, x and y tie in size whatever the box, and rounding
  // would decide between width and height. A nudge of 0.0002 rad to the side where x is larger
  // settles it on width.
  if (std::max(std::abs(x), std::abs(y)) * 1e-4f >= std::abs(std::abs(x) - std::abs(y))) {
    components(phi + 0.0002f, x, y);
    phi = std::abs(y) < std::abs(x) ? phi + 0.0002f : phi - 0.0002f;
    components(phi, x, y);
  }
  const float d = std::abs(y) < std::abs(x) ? w : h;
  float framework_angle = std::fmod(phi * 57.29578f, 360.0f);
  if (framework_angle < 0) framework_angle += 360;
  // Moves a position from the CSS line to the side d, both sharing their centre. For 200 x 100 at
  // 135 degrees, 0 becomes -0.03 and 1 becomes 1.03, so results may lie outside 0 to 1.
  auto pos = [&](float p) { return (p * length + (d - length) * 0.5f) / d; };
  return {framework_angle, stop(s0, pos(s0.position), 1), stop(s1, pos(s1.position), 1)};
}

void paint_fills(qh_gui::Scene& scene, const qh_gui::Bounds& bounds, const qh_gui::Corners& radii,
                 const std::vector<Fill>& fills, float opacity) {
  const float k = opacity < 1 ? std::max(opacity, 0.0f) : 1.0f;
  for (const Fill& fill : fills) {
    if (const auto* c = std::get_if<widgets::Color>(&fill)) {
      scene.push_quad({.bounds = bounds, .background = solid(*c, k), .corner_radii = radii});
      continue;
    }
    const auto& g = std::get<widgets::Gradient>(fill);
    if (g.stops.empty()) continue;
    if (g.stops.size() == 2) {
      push_gradient(scene, bounds, radii, g.angle, g.stops[0], g.stops[1], k);
    } else if (g.stops.size() == 3) {
      paint_three_stops(scene, bounds, radii, g.angle, g.stops, k);
    } else {
      scene.push_quad({.bounds = bounds, .background = solid(g.stops[0].color, k), .corner_radii = radii});
    }
  }
}

void paint_inset_shadows(qh_gui::Scene& scene, const qh_gui::Bounds& bounds, float radius,
                         const std::vector<Shadow>& shadows, float opacity) {
  const float k = std::min(opacity, 1.0f);
  for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
    if (!it->inset) continue;
    qh_gui::BoxShadow s = widgets::to_box_shadow(*it);
    s.color.a *= k;
    const qh_gui::Bounds cast{bounds.x + s.offset.x - s.spread, bounds.y + s.offset.y - s.spread,
                              bounds.width + 2 * s.spread, bounds.height + 2 * s.spread};
    scene.push_shadow({.bounds = cast,
                       .corner_radii = qh_gui::Corners::all(radius),
                       .blur_radius = s.blur_radius,
                       .color = s.color});
  }
}

qh_gui::Element fx_canvas(FxCanvas canvas) {
  // Written as a negation so that NaN is caught as well as 0 and negative values; all become 1, so
  // an opacity of 0 does not hide the canvas.
  if (!(canvas.opacity > 0)) canvas.opacity = 1;
  return qh_gui::canvas([](qh_gui::Bounds, qh_gui::Window&) { return std::any(); },
                        [c = std::move(canvas)](qh_gui::Bounds b, std::any&, qh_gui::Scene& scene) {
                          const qh_gui::Bounds grown{b.x - c.outset, b.y - c.outset, b.width + 2 * c.outset,
                                                     b.height + 2 * c.outset};
                          paint_fills(scene, grown, qh_gui::Corners::all(c.radius), c.fills, c.opacity);
                          // Inset shadows use the box without the outset, so the radius shrinks
                          // with it: 24 with an outset of 1 gives 23.
                          paint_inset_shadows(scene, b, std::max(c.radius - c.outset, 0.0f), c.shadows, c.opacity);
                        })
      .absolute()
      .top(qh_gui::px(0))
      .left(qh_gui::px(0))
      .size_full()
      .fill_layer();
}

}  // namespace qh_ui::fx
