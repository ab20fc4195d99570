// The offline banner: while the launcher works offline, a red pill at the top
// centre of the main window ("Оффлайн режим — некоторые функции недоступны")
// with a 20 px ring that empties as the core's next reconnect attempt nears,
// the seconds left in its middle; hovering the pill unfolds a card that
// explains the situation.
//
//   auto offline = qh_ui::views::offline_banner::OfflineBannerView::open(window, cx);
//   // the offline store counts 30, 29, …: the ring jumps to the first value,
//   // then sweeps linearly over 1 s to each next one, repainted at 60 frames
//   // a second only while it sweeps.
//
// The store's `reconnecting` pins the card fully open. Under reduced motion
// the ring jumps to every value and no ticker runs.
#pragma once

#include <optional>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/geometry.hpp>
#include <qh_gui/scene.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/task.hpp>
#include <qh_gui/window.hpp>

#include "qh_ui/state/offline.hpp"
#include "qh_ui/widgets/anim.hpp"

namespace qh_ui::views::offline_banner {

struct OfflineBannerView {
  // The share of the ring that is coloured.
  widgets::Anim countdown;
  // Redraws the view while countdown moves.
  std::optional<qh_gui::Task<void>> ticker{};
  qh_gui::Entity<state::offline::OfflineStore> store;
  qh_gui::Subscription subscription{};
  // countdown was set during the current offline period.
  bool started = false;

  // The offline banner of a main window, redrawn whenever the offline store notifies.
  [[nodiscard]] static qh_gui::Entity<OfflineBannerView> open(qh_gui::Window& window, qh_gui::App& cx);
  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<OfflineBannerView>& cx);
};

// A full ring: the circles of radius + half_width and radius − half_width,
// each two half-circle arcs through its bottom and top points, to be filled
// even-odd.
[[nodiscard]] qh_gui::Path ring_path(qh_gui::Point centre, float radius, float half_width);

// The coloured part of the ring for a fraction f (0 < f < 0.9999) of a ring
// of radius r and half width hs: from the bottom clockwise (through the left
// side first) with round ends; a dot of radius hs for the smallest fractions.
[[nodiscard]] qh_gui::Path ring_arc_path(qh_gui::Point centre, float radius, float half_width, float fraction);

// Paints the ring's track and its coloured part for `fraction` into `bounds`
// (a 22-unit square: radius 9, stroke 2.5).
void paint_countdown_ring(qh_gui::Scene& scene, qh_gui::Bounds bounds, float fraction);

}  // namespace qh_ui::views::offline_banner
