// The notice of a game crash: a dark red card near the top of the main window
// with a warning sign, "Игра завершилась с ошибкой", the overlay store's crash
// text on one cut line and a close button "×".
//
//   auto crash = qh_ui::views::crash::CrashNoticeView::open(window, cx);
//   // the overlay store shows a text: the card slides from top 40 to top 60
//   // while it fades in (300 ms); "×" or the store's 10 s auto-hide removes it
//   // at once.
//
// The same text set again does not restart the entrance; a different one
// does. Under reduced motion the card appears at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/time.hpp>
#include <qh_gui/window.hpp>

namespace qh_ui::views::crash {

struct CrashNoticeView {
  qh_gui::Subscription subscription{};
  // The text the card shows, as the store held it.
  std::string shown_text;
  // When shown_text appeared: the start of the entrance.
  std::optional<qh_gui::Instant> shown_at{};

  // The crash notice of a main window, redrawn whenever the overlay store notifies.
  [[nodiscard]] static qh_gui::Entity<CrashNoticeView> open(qh_gui::Window& window, qh_gui::App& cx);

  // The close button: drops the store's text and its auto-hide, no sound.
  static void close(qh_gui::App& cx);
  // Follows `text` (a new text enters anew); how far the entrance has come,
  // 0..1, asking for frames until it is in.
  float step_entrance(const std::string& text, qh_gui::Window& window, qh_gui::App& app);
  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<CrashNoticeView>& cx);
};

// The card's single line: every line break (CR LF as one), tab and other
// control character (C0, DEL, C1, U+2028, U+2029) as one space, and no more
// than the first 1,000 bytes, cut before a character that would cross that
// limit. The line is cut at 350 px anyway; this bounds the work.
[[nodiscard]] std::string crash_line(std::string_view text);

}  // namespace qh_ui::views::crash
