// The play panel of the main window. For now it holds the offline nickname
// input and its binding to the account store:
//
//   store → input: a new nickname revision replaces the input's text (typing
//   never raises it, so the typed text is not echoed back); a Microsoft
//   account disables the input; each new focus request (a launch refused
//   for the nickname) gives the input the keyboard focus once.
//   input → store: every change of the text goes to AuthStore::set_nickname.
//
// The input takes at most 16 UTF-16 units (a character outside the basic
// plane counts 2); a longer edit is refused and the text stays.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/text_input.hpp>
#include <qh_gui/window.hpp>

namespace qh_ui::views::play {

inline constexpr const char* kNicknamePlaceholder = "Введите никнейм";
inline constexpr std::size_t kNicknameMaxUnits = 16;

// The nickname filter: at most 16 UTF-16 units.
[[nodiscard]] bool nickname_fits(std::string_view text);

struct PlayPanel {
  qh_gui::Entity<qh_gui::TextInput> nickname_input;
  std::uint64_t nickname_revision_seen = 0;
  std::uint64_t focus_requests_seen = 0;
  bool nickname_disabled = false;
  // Input events, then AuthStore (both bound to the window).
  std::vector<qh_gui::Subscription> subscriptions;

  // Builds the panel for `window` and copies the stored nickname into it.
  [[nodiscard]] static PlayPanel make(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx);

  // AuthStore into the input; each step acts only on a change.
  void sync_nickname_input(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx);
  // The input's events.
  void on_nickname_event(const qh_gui::TextInputNotice& event, qh_gui::Context<PlayPanel>& cx);

  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx);
};

}  // namespace qh_ui::views::play
