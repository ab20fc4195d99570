// The main window's background and the redraw ticker.
//
// BackgroundView draws the background store's wandering glow and, over it, a
// canvas of 30 faint dots and (in winter) 30 falling snowflakes whose clock is
// the store's running time, so they stand still while the glow is stopped.
// The animation clock drives it under key 0 while the glow cycles:
//
//   auto background = qh_ui::views::background::BackgroundView::open(window, cx);
//   // observes the store and the clock, marks the main view ready (which
//   // starts the glow) and asks the clock for 60 frames a second in winter,
//   // 30 otherwise; under reduced motion the glow stands at 20 %, 15 % and
//   // fades in once, without dots or snowflakes.
//
// The redraw ticker: a main-thread task that notifies one entity (a view, the
// animation clock) at a fixed interval until the entity is released or the
// task's handle is dropped.
//
//   qh_gui::Task<void> ticker = qh_ui::views::background::spawn_redraw_ticker(
//       cx.weak_entity(), std::chrono::nanoseconds(16'666'667), cx.app());   // 60 frames a second
//
// Deadlines are start + interval, + 2·interval, …; a tick that falls behind
// (the thread was busy for several intervals) notifies once and resumes its
// interval from then: missed ticks are dropped, never caught up in a burst.
#pragma once

#include <cstdint>
#include <functional>

#include <qh_gui/app.hpp>
#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/geometry.hpp>
#include <qh_gui/scene.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/task.hpp>
#include <qh_gui/time.hpp>
#include <qh_gui/window.hpp>

#include "qh_ui/state/background.hpp"

namespace qh_ui::views::background {

// The background's key with the animation clock.
inline constexpr std::uint8_t kClockKey = 0;

struct BackgroundView {
  qh_gui::Entity<state::background::BackgroundStore> store;
  qh_gui::Subscription store_subscription{};
  qh_gui::Subscription clock_subscription{};

  // The main window's background, following the registry's background store
  // and animation clock; tells the store that the main view is ready.
  [[nodiscard]] static qh_gui::Entity<BackgroundView> open(qh_gui::Window& window, qh_gui::App& cx);

  // The clock's tick: a new frame unless the glow is stopped.
  void on_clock_tick(qh_gui::Context<BackgroundView>& cx);
  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<BackgroundView>& cx);
};

// Key 0 of the animation clock while the glow cycles: 60 frames a second
// with snowflakes and motion allowed, else 30; removed otherwise.
void sync_background_clock(const qh_gui::Entity<state::background::BackgroundStore>& store, qh_gui::App& cx);

// Where the glow picture of `pose` lies in a viewport: its centre at x %, y %
// of the viewport shifted right and down by half of base = min(0.6 × width,
// 820), its side scale × (base + 288).
[[nodiscard]] qh_gui::Bounds glow_box(const state::background::GlowPose& pose, qh_gui::Size viewport);

// The dots (2 × 2, radius 1, white at their alpha) and snowflakes (falling
// from 20 px above the canvas to 10 px below it once per period, with a blue
// glow) at `seconds` of running time.
void paint_particles(qh_gui::Scene& scene, qh_gui::Bounds canvas, const std::vector<state::background::Dot>& dots,
                     const std::vector<state::background::Snowflake>& snowflakes, float seconds);

// The ticker's loop; `tick` notifies and answers false once its entity is gone.
[[nodiscard]] qh_gui::Task<void> run_redraw_ticker(qh_gui::App& cx, qh_gui::Duration interval,
                                                   std::function<bool(qh_gui::App&)> tick);

template <class V>
[[nodiscard]] qh_gui::Task<void> spawn_redraw_ticker(qh_gui::WeakEntity<V> view, qh_gui::Duration interval,
                                                     qh_gui::App& cx) {
  return cx.spawn([view = std::move(view), interval](qh_gui::App& app) {
    return run_redraw_ticker(app, interval, [view](qh_gui::App& a) {
      return view.update(a, [](V&, qh_gui::Context<V>& ctx) { ctx.notify(); }).has_value();
    });
  });
}

// The same at `fps` frames per second (at least 1).
template <class V>
[[nodiscard]] qh_gui::Task<void> frame_ticker(qh_gui::WeakEntity<V> view, std::uint32_t fps, qh_gui::App& cx) {
  const auto interval = std::chrono::duration_cast<qh_gui::Duration>(
      std::chrono::duration<double>(1.0 / static_cast<double>(fps == 0 ? 1 : fps)));
  return spawn_redraw_ticker(std::move(view), interval, cx);
}

}  // namespace qh_ui::views::background
