// The status halo: a soft glow ("fx/status-halo.png") that pulses over the
// play panel's server-status dot while the game server is online. The dot is
// painted deep inside the cached play panel, the glow above the content
// column, so the two meet through the DotAnchor global:
//
//   auto halo = qh_ui::views::halo::HaloView::open(window, cx);   // follows the status store
//   // the play panel, painting the dot (window coordinates):
//   qh_ui::views::halo::DotAnchor::record(cx, dot_bounds);        // the halo redraws when it moved
//
// The pulse runs from the moment the server is first reported online: every
// 2 s the glow grows from 20 to 32 px and back and brightens from 0.45 to 0.9
// and back, centred on the dot. Under reduced motion it is a steady 20 px glow
// at full opacity. The animation clock ticks for it (key 1, 30 frames a
// second) only while the server is online, the window is active and motion
// is allowed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/geometry.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/time.hpp>
#include <qh_gui/window.hpp>

namespace qh_ui::views::halo {

// The halo's key with the animation clock.
inline constexpr std::uint8_t kClockKey = 1;

struct HaloView;

// The application's meeting point of the play panel and the halo: two cells
// shared by every copy, created empty on first use and never cleared.
struct DotAnchor {
  // The status dot's rectangle as last painted (window px).
  std::shared_ptr<std::optional<qh_gui::Bounds>> dot;
  // The halo view to tell when the dot moves (the newest main window's).
  std::shared_ptr<std::optional<qh_gui::WeakEntity<HaloView>>> halo;

  [[nodiscard]] static DotAnchor get_or_init(qh_gui::App& cx);
  // Stores a rectangle that differs from the stored one and notifies the
  // halo view; the same rectangle again changes nothing.
  static void record(qh_gui::App& cx, qh_gui::Bounds dot);
};

struct HaloView {
  qh_gui::Subscription clock_subscription{};
  qh_gui::Subscription status_subscription{};
  // When the pulse started: present exactly while the server is online.
  std::optional<qh_gui::Instant> started{};
  DotAnchor anchor{};

  // The halo of a main window: observes the clock and the status store and
  // becomes the halo that DotAnchor notifies.
  [[nodiscard]] static qh_gui::Entity<HaloView> open(qh_gui::Window& window, qh_gui::App& cx);

  // Starts or stops the pulse and the clock's key 1 to match the status store,
  // then redraws.
  void sync_with_status(qh_gui::Context<HaloView>& cx);
  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<HaloView>& cx);
};

// The glow's side (px) and opacity `elapsed_us` into the pulse.
struct HaloGlow {
  float side = 20;
  float opacity = 1;
};
[[nodiscard]] HaloGlow pulse_at(std::uint64_t elapsed_us);

}  // namespace qh_ui::views::halo
