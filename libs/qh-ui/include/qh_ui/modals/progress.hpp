// The progress dialog: the launch store's status while a launch prepares
// files and starts the game, with the eased bar, the sweep while the amount
// of work is unknown, the travelling highlight, the latest game output line
// and, after a failure, a close button.
//
//   // a Progress event with the busy flag opens Overlay::Progress;
//   // the bar starts at the reported percent, later reports ease in 300 ms
//
// A click beside the card does nothing; the dialog goes when the launcher
// hides for the running game, or by its close button after a failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/time.hpp>
#include <qh_gui/window.hpp>

#include "qh_ui/modals/progress_paint.hpp"
#include "qh_ui/widgets/anim.hpp"

namespace qh_ui::modals::progress {

// The animation clock's key of this dialog.
inline constexpr std::uint8_t kProgressClockKey = 2;

struct ProgressModal {
  qh_gui::Subscription launch_sub{};
  qh_gui::Subscription overlay_sub{};
  qh_gui::Subscription status_sub{};
  qh_gui::Subscription clock_sub{};
  widgets::Anim bar{};  // the shown percent, 0..100
  qh_gui::Instant shimmer_origin{};
  std::optional<qh_gui::Instant> sweep_origin;
  bool is_open = false;
  bool snap_pending = true;
  bool clock_active = false;

  [[nodiscard]] static qh_gui::Entity<ProgressModal> open(qh_gui::App& cx);

  void on_overlay_changed(qh_gui::Context<ProgressModal>& cx);
  // Holds the clock's key while open in an active window with animations on.
  void sync_clock(qh_gui::Context<ProgressModal>& cx);
  // The bar's record for this frame (moves the bar and the origins on).
  [[nodiscard]] BarPaint step_bar(float percent, bool indeterminate, bool error, qh_gui::Instant now, bool snap);

  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<ProgressModal>& cx);
};

// The game's output line as shown: runs of ASCII white space as one space,
// trimmed, at most 300 characters.
[[nodiscard]] std::string clean_detail(std::string_view line);

// The close button after a failure: the launch store forgets the failure and
// the dialog closes (the launch goes on).
void on_close_click(qh_gui::App& cx);

}  // namespace qh_ui::modals::progress
