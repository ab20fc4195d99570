// Eased animation values on the window's frame clock: cubic-bezier easing,
// interpolation of numbers, colours, lengths and shadows, and Animated<T>, a
// value that moves towards its target and asks the window for frames only
// while it moves.
//
//   // In a view's render: the colour eases to its new target whenever the
//   // target changes, kept per element id in the window's element state.
//   Rgba bg = qh_gui::animate(window, "play-bg", hovered ? kHover : kRest,
//                             {.duration = 150ms, .easing = qh_gui::CubicBezier::ease()});
//
//   // Or held by a view (or an entity) itself:
//   qh_gui::Animated<float> open{0.0f, {.duration = 300ms}};
//   open.animate_to(1.0f, cx.app().now());
//   float v = open.value(window);          // asks for the next frame while moving
//
// A movement sent back to where it came from before it ended (the pointer
// leaving a button before its hover effect finished) takes only as long as
// the way out had covered, and the value never jumps. Under the
// application's reduced-motion flag `animate` jumps to the target.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <type_traits>
#include <vector>

#include "qh_gui/geometry.hpp"
#include "qh_gui/scene.hpp"
#include "qh_gui/style.hpp"
#include "qh_gui/time.hpp"
#include "qh_gui/window.hpp"

namespace qh_gui {

// A CSS timing function cubic-bezier(x1, y1, x2, y2); the curve runs from
// (0, 0) to (1, 1).
struct CubicBezier {
  float x1 = 0;
  float y1 = 0;
  float x2 = 1;
  float y2 = 1;

  // The eased value for a linear progress `x` (clamped to 0..1).
  [[nodiscard]] float operator()(float x) const;

  [[nodiscard]] static constexpr CubicBezier linear() { return {0, 0, 1, 1}; }
  [[nodiscard]] static constexpr CubicBezier ease() { return {0.25f, 0.1f, 0.25f, 1}; }
  [[nodiscard]] static constexpr CubicBezier ease_in() { return {0.42f, 0, 1, 1}; }
  [[nodiscard]] static constexpr CubicBezier ease_out() { return {0, 0, 0.58f, 1}; }
  [[nodiscard]] static constexpr CubicBezier ease_in_out() { return {0.42f, 0, 0.58f, 1}; }
  friend bool operator==(const CubicBezier&, const CubicBezier&) = default;
};

// -- Interpolation: `t` 0 gives `a`, 1 gives `b` (an eased t may overshoot) --
[[nodiscard]] inline float lerp(float a, float b, float t) { return a + (b - a) * t; }
[[nodiscard]] inline Point lerp(Point a, Point b, float t) { return {lerp(a.x, b.x, t), lerp(a.y, b.y, t)}; }
[[nodiscard]] inline Size lerp(Size a, Size b, float t) {
  return {lerp(a.width, b.width, t), lerp(a.height, b.height, t)};
}
// Colours mix with premultiplied alpha, as CSS transitions do, so that a
// fade from transparent keeps the target's hue instead of passing through grey.
[[nodiscard]] Rgba lerp(Rgba a, Rgba b, float t);
// Lengths of one unit mix; auto, or px against %, switch half way.
[[nodiscard]] Length lerp(Length a, Length b, float t);
[[nodiscard]] Corners lerp(const Corners& a, const Corners& b, float t);
[[nodiscard]] BoxShadow lerp(const BoxShadow& a, const BoxShadow& b, float t);
// The shorter list is padded with transparent shadows without offset, blur
// or spread, as CSS does.
[[nodiscard]] std::vector<BoxShadow> lerp(const std::vector<BoxShadow>& a, const std::vector<BoxShadow>& b, float t);

struct Transition {
  Duration duration = std::chrono::milliseconds(200);
  CubicBezier easing = CubicBezier::ease();
};

// A value moving from one target to the next along a transition.
template <class T>
class Animated {
 public:
  explicit Animated(T value = T{}, Transition transition = {})
      : m_transition(transition), m_from(value), m_to(value), m_anchor(value) {}

  // Starts a movement towards `target` from the value shown at `now`; a
  // target already set leaves a running movement alone. `snap` jumps.
  void animate_to(T target, Instant now, bool snap = false) {
    if (target == m_to) return;
    const float p = eased_progress(now);
    if (snap || m_transition.duration <= Duration::zero()) {
      jump(std::move(target), now);
      return;
    }
    T current = lerp(m_from, m_to, p);
    float scale = 1;
    T anchor = current;
    if (is_running(now) && target == m_anchor) {
      // Sent back: the way back takes as long as the way out had covered.
      scale = std::min(1.0f, std::abs(p * m_scale + 1 - m_scale));
      anchor = m_to;
    }
    m_from = std::move(current);
    m_to = std::move(target);
    m_anchor = std::move(anchor);
    m_start = now;
    m_scale = scale;
    m_duration = std::chrono::duration_cast<Duration>(m_transition.duration * static_cast<double>(scale));
  }
  // Shows `target` from `now` on, with no movement.
  void jump(T target, Instant now) {
    m_from = target;
    m_anchor = target;
    m_to = std::move(target);
    m_start = now;
    m_duration = Duration::zero();
    m_scale = 1;
  }

  // Linear progress of the current movement, 0..1.
  [[nodiscard]] float progress(Instant now) const {
    if (m_duration <= Duration::zero()) return 1;
    if (now <= m_start) return 0;
    const auto elapsed = std::chrono::duration<double>(now - m_start).count();
    return static_cast<float>(std::min(1.0, elapsed / std::chrono::duration<double>(m_duration).count()));
  }
  [[nodiscard]] bool is_running(Instant now) const {
    return m_duration > Duration::zero() && now < m_start + m_duration;
  }
  [[nodiscard]] T value(Instant now) const { return lerp(m_from, m_to, eased_progress(now)); }
  // The value for the frame being drawn; while it moves the window draws
  // another frame at the animation pace, and stops once it has arrived.
  [[nodiscard]] T value(Window& window) const {
    const Instant now = window.app().now();
    if (is_running(now)) window.request_animation_frame();
    return value(now);
  }
  [[nodiscard]] const T& target() const { return m_to; }
  [[nodiscard]] const Transition& transition() const { return m_transition; }
  void set_transition(Transition t) { m_transition = t; }

 private:
  [[nodiscard]] float eased_progress(Instant now) const { return m_transition.easing(progress(now)); }

  Transition m_transition;
  T m_from;
  T m_to;
  T m_anchor;
  Instant m_start{};
  Duration m_duration = Duration::zero();
  float m_scale = 1;
};

// The value kept under `id` in the window's element state, moving towards
// `target` (created at rest on the first target); jumps under reduced motion.
template <class T>
[[nodiscard]] T animate(Window& window, const ElementId& id, T target, Transition transition = {}) {
  auto& anim = window.keyed_state<Animated<T>>(id, [&] { return Animated<T>(target, transition); });
  anim.set_transition(transition);
  anim.animate_to(std::move(target), window.app().now(), window.app().reduced_motion());
  return anim.value(window);
}

// A track of (time, value) keys sampled with one easing inside each segment,
// for looping effects computed from the time: before the first key its
// value, after the last the last value; an empty track gives T{}.
template <class T>
struct Keyframes {
  std::vector<std::pair<float, T>> keys;
  CubicBezier easing = CubicBezier::linear();

  [[nodiscard]] T sample(float t) const {
    if (keys.empty()) return T{};
    if (t <= keys.front().first) return keys.front().second;
    for (std::size_t k = 1; k < keys.size(); ++k) {
      if (t > keys[k].first) continue;
      const auto& [t0, v0] = keys[k - 1];
      const float span = std::max(keys[k].first - t0, 1.1920929e-7f);
      return lerp(v0, keys[k].second, easing((t - t0) / span));
    }
    return keys.back().second;
  }
};

}  // namespace qh_gui
