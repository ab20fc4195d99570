// Eased animation values and keyframe tracks.
#include "qh_ui/widgets/anim.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qh_ui::widgets {
namespace {

// Moves a float towards its target along an easing curve. animate_to stores the start time, the
// start value and a duration, and value_at works out the value from these for a given moment, so
// nothing advances between reads. value asks for another frame while a run is unfinished, and
// set_on turns an on/off flag into runs between 0 and 1.
constexpr float kSameTarget = 1.1920929e-7f;  // 2^-23
constexpr float kReversal = 1e-4f;

}  // namespace

float ease_cubic_bezier(const Easing& easing, float x) { return easing(x); }

Anim Anim::make(Easing easing, float base_duration_ms, qh_gui::Instant now) {
  Anim a;
  a.start = now;
  a.easing = easing;
  a.base_duration = base_duration_ms;
  return a;
}

float Anim::elapsed_ms(qh_gui::Instant now) const {
  if (now <= start) return 0;
  const auto d = now - start;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return (static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1e9f) * 1000.0f;
}

float Anim::progress(qh_gui::Instant now) const {
  // A zero duration means finished, so a snapped value never divides by zero.
  if (duration <= 0) return 1;
  return std::min(1.0f, elapsed_ms(now) / duration);
}

bool Anim::is_running(qh_gui::Instant now) const { return duration > 0 && elapsed_ms(now) < duration; }

float Anim::value_at(qh_gui::Instant now) const { return from + easing(progress(now)) * (to - from); }

void Anim::animate_to(float target, qh_gui::Instant now, bool snap) {
  // A NaN or infinite target (a broken percent) keeps the one set before.
  if (!std::isfinite(target)) return;
  if (std::abs(target - to) < kSameTarget) return;
  // Read before the fields below change: p and the current value belong to the run being replaced.
  const float p = easing(progress(now));
  if (snap || base_duration <= 0) {
    start = now;
    from = to = anchor = target;
    duration = 0;
    scale = 1;
    return;
  }
  const float current = from + p * (to - from);
  float new_scale = 1;
  float new_anchor = current;
  if (is_running(now) && std::abs(target - anchor) < kReversal) {
    // Turning back mid-run takes only as long as the way covered. A run from 0 to 1 sent back to 0
    // at eased progress 0.5 gets scale 0.5, so half the base duration; the anchor becomes 1, so a
    // second turn is recognised too.
    new_scale = std::min(1.0f, std::abs(p * scale + 1 - scale));
    new_anchor = to;
  }
  from = current;
  to = target;
  start = now;
  scale = new_scale;
  anchor = new_anchor;
  duration = base_duration * new_scale;
}

void Anim::set_to(float target, qh_gui::Instant now, bool snap) {
  if (!snap) {
    animate_to(target, now, false);
    return;
  }
  if (target == to && !is_running(now)) return;
  // animate_to ignores a target equal to the present one, which would let a run towards it go on;
  // the detour over target + 1 forces the jump.
  animate_to(target + 1, now, true);
  animate_to(target, now, true);
}

bool Anim::set_on(bool value, qh_gui::Instant now, bool snap) {
  if (value == on) return false;
  on = value;
  animate_to(value ? 1.0f : 0.0f, now, snap);
  return true;
}

void Anim::update_on(const qh_gui::Entity<Anim>& anim, bool value, qh_gui::App& cx) {
  const bool snap = cx.reduced_motion();
  const qh_gui::Instant now = cx.now();
  anim.update(cx, [&](Anim& a, qh_gui::Context<Anim>& ctx) {
    if (a.set_on(value, now, snap)) ctx.notify();
  });
}

float Anim::value(const qh_gui::Entity<Anim>& anim, qh_gui::Window& window, qh_gui::App& cx) {
  const qh_gui::Instant now = cx.now();
  const Anim& a = anim.read();
  if (a.is_running(now)) window.request_animation_frame();
  return a.value_at(now);
}

qh_gui::Entity<Anim> Anim::keyed(const qh_gui::ElementId& id, std::uint32_t base_duration_ms, Easing easing,
                                 qh_gui::Window& window, qh_gui::App& cx) {
  auto& entity = window.keyed_state<qh_gui::Entity<Anim>>(id, [&] {
    return cx.new_entity<Anim>(
        [&](auto&) { return Anim::make(easing, static_cast<float>(base_duration_ms), cx.now()); });
  });
  window.track(entity.id());
  return entity;
}

}  // namespace qh_ui::widgets
