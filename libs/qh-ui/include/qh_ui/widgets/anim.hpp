// Eased animation values of the interface: the cubic-bezier easing, Anim (a
// number moving towards a target over a duration, reversible half way) and
// Keyframes (a looping track the views sample from the time).
//
//   auto hover = cx.new_entity<qh_ui::widgets::Anim>([&](auto&) {
//     return qh_ui::widgets::Anim::make({0.25f, 0.1f, 0.25f, 1}, 250, cx.now());
//   });
//   div().on_hover([hover](bool on, qh_gui::EventContext& e) { Anim::update_on(hover, on, e.app()); });
//   float v = Anim::value(hover, window, cx);   // 0..1; asks for frames while moving
//
// A movement sent back to where it came from before it ended takes only as
// long as the way out had covered (a hover left at eased progress 0.4 returns
// in 0.4 of the base duration), and the value never jumps. Targets closer
// than 2^-23 to the current one, and non-finite targets, change nothing.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <qh_gui/animation.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/time.hpp>
#include <qh_gui/window.hpp>

namespace qh_ui::widgets {

// Control points of a CSS cubic-bezier timing function.
using Easing = qh_gui::CubicBezier;

// The eased value for a linear progress `x` (clamped to 0..1).
[[nodiscard]] float ease_cubic_bezier(const Easing& easing, float x);

struct Anim {
  qh_gui::Instant start{};
  Easing easing{};
  float from = 0;
  float to = 0;
  float duration = 0;       // ms, of the current movement
  float base_duration = 0;  // ms, of a full movement
  float anchor = 0;         // where a reversal would return to
  float scale = 1;          // share of the base duration the movement uses
  bool on = false;

  // At rest on 0, off.
  [[nodiscard]] static Anim make(Easing easing, float base_duration_ms, qh_gui::Instant now);

  void animate_to(float target, qh_gui::Instant now, bool snap);
  // As animate_to; with snap it also ends a running movement towards the
  // same target at once.
  void set_to(float target, qh_gui::Instant now, bool snap);
  // Moves towards 1 (on) or 0 (off) when the flag changes; whether it changed.
  bool set_on(bool on, qh_gui::Instant now, bool snap);
  [[nodiscard]] bool is_on() const { return on; }

  [[nodiscard]] float elapsed_ms(qh_gui::Instant now) const;
  [[nodiscard]] float progress(qh_gui::Instant now) const;
  [[nodiscard]] bool is_running(qh_gui::Instant now) const;
  // The value at `now`, without asking for frames.
  [[nodiscard]] float value_at(qh_gui::Instant now) const;

  // From a handler: set_on with the application's reduced-motion flag as
  // snap; notifies the entity when the flag changed.
  static void update_on(const qh_gui::Entity<Anim>& anim, bool on, qh_gui::App& cx);
  // The value to draw now; while it moves the window draws another frame.
  [[nodiscard]] static float value(const qh_gui::Entity<Anim>& anim, qh_gui::Window& window, qh_gui::App& cx);
  // The Anim kept in the window's element state under `id`, made at rest on
  // first use; the window redraws whenever it notifies.
  [[nodiscard]] static qh_gui::Entity<Anim> keyed(const qh_gui::ElementId& id, std::uint32_t base_duration_ms,
                                                  Easing easing, qh_gui::Window& window, qh_gui::App& cx);
};

// A track of (time, value) keys, eased inside each segment; empty gives 0.
using Keyframes = qh_gui::Keyframes<float>;

}  // namespace qh_ui::widgets
