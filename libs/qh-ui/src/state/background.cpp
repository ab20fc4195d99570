// The background store: when the glow runs, the running time of the dots and
// snowflakes, and the glow's wandering cycles.
#include "qh_ui/state/background.hpp"

#include <algorithm>
#include <chrono>

#include <qh_gui/animation.hpp>

namespace qh_ui::state::background {

using qh_gui::Context;
using qh_gui::Duration;
using qh_gui::Instant;

namespace {

constexpr float kMinSpan = 0x1p-23f;  // ms; keeps the fades' divisions finite

Duration from_ms(double ms) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(ms));
}

double ms_between(Instant from, Instant to) {
  if (to <= from) return 0;
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

GlowCycle GlowMotion::next_cycle(Instant start, Wyrand& rng) {
  float u[9];
  for (float& v : u) v = rng.uniform();
  GlowCycle c;
  c.start = start;
  c.x0 = below(105 * u[0] - 15, 90);
  c.y0 = below(100 * u[1] - 15, 85);
  c.dx = below(64 * u[2] - 32, 32);
  c.dy = below(64 * u[3] - 32, 32);
  c.scale = below(0.85f + 0.54999995f * u[4], 1.4f);
  c.peak = below(0.4f + 0.4f * u[5], 0.8f);
  c.fade_in = below(4200 + 3000 * u[6], 7200);
  c.hold = below(2500 + 2000 * u[7], 4500);
  c.fade_out = below(4200 + 3000 * u[8], 7200);
  return c;
}

GlowMotion GlowMotion::cycling(Instant now, std::uint64_t seed) {
  GlowMotion m;
  Cycling c{Wyrand(seed), {}};
  c.cycle = next_cycle(now, c.rng);
  m.m_state = std::move(c);
  return m;
}

GlowMotion GlowMotion::start(Instant now, bool reduced_motion) {
  if (reduced_motion) {
    GlowMotion m;
    widgets::Anim fade = widgets::Anim::make({0.25f, 0.1f, 0.25f, 1.0f}, 800, now);
    fade.animate_to(0.4f, now, false);
    m.m_state = fade;
    return m;
  }
  return cycling(now, thread_wyrand().next());
}

GlowPose BackgroundStore::glow_at(GlowMotion& motion, Instant now) {
  auto& state = motion.state();
  if (auto* fade = std::get_if<GlowMotion::Fading>(&state)) {
    const float e = widgets::ease_cubic_bezier(fade->easing, fade->progress(now));
    return GlowPose{20, 15, 1.0f, fade->from + (fade->to - fade->from) * e};
  }
  auto* run = std::get_if<GlowMotion::Cycling>(&state);
  if (run == nullptr) return GlowPose{};
  for (int i = 0; i < 4; ++i) {
    const GlowCycle& c = run->cycle;
    const Duration total = from_ms(static_cast<double>(c.fade_in) + c.hold + c.fade_out);
    const Instant end = c.start + total;
    if (now < end) break;
    const Instant next_start = (now - end > total) ? now : end;
    run->cycle = GlowMotion::next_cycle(next_start, run->rng);
  }
  const GlowCycle& c = run->cycle;
  const float t = static_cast<float>(ms_between(c.start, now));
  const float rise = c.fade_in + c.hold;
  const float travel = rise > 0 ? std::min(1.0f, t / rise) : 1.0f;
  const widgets::Easing in_out{0.42f, 0, 0.58f, 1};
  const auto ease = [&](float x) { return widgets::ease_cubic_bezier(in_out, x); };
  float opacity;
  if (t < c.fade_in) {
    opacity = c.peak * ease(t / std::max(c.fade_in, kMinSpan));
  } else if (t < rise) {
    opacity = c.peak;
  } else {
    opacity = c.peak * (1 - ease((t - rise) / std::max(c.fade_out, kMinSpan)));
  }
  return GlowPose{c.x0 + c.dx * travel, c.y0 + c.dy * travel, c.scale, std::clamp(opacity, 0.0f, 1.0f)};
}

void BackgroundStore::sync_glow(Context<BackgroundStore>& cx) {
  const Instant now = cx.app().now();
  const bool should_run = main_view_ready && !effects_off && !window_inactive && !launcher_hidden;
  if (should_run) {
    if (glow.is_stopped()) {
      glow = GlowMotion::start(now, cx.app().reduced_motion());
      if (!running_since) running_since = now;
    }
  } else if (!glow.is_stopped()) {
    glow = GlowMotion{};
    if (running_since) {
      if (now > *running_since) running_total += now - *running_since;
      running_since.reset();
    }
  }
  cx.notify();
}

Duration BackgroundStore::running_time(Instant t) const {
  Duration total = running_total;
  if (running_since && t > *running_since) total += t - *running_since;
  return total;
}

void BackgroundStore::set_effects_off(bool off, Context<BackgroundStore>& cx) {
  if (effects_off == off) return;
  effects_off = off;
  sync_glow(cx);
}

void BackgroundStore::set_window_inactive(bool inactive, Context<BackgroundStore>& cx) {
  if (window_inactive == inactive) return;
  window_inactive = inactive;
  sync_glow(cx);
}

void BackgroundStore::set_launcher_hidden(bool hidden, Context<BackgroundStore>& cx) {
  if (launcher_hidden == hidden) return;
  launcher_hidden = hidden;
  sync_glow(cx);
}

void BackgroundStore::set_main_view_ready(Context<BackgroundStore>& cx) {
  main_view_ready = true;
  sync_glow(cx);
}

}  // namespace qh_ui::state::background
