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

#include <functional>

#include <qh_gui/app.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/task.hpp>
#include <qh_gui/time.hpp>

namespace qh_ui::views::background {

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
