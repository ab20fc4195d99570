// The main window's footer line, its version corner, and the letter-spaced
// line of text they share with the Play button.
//
//   div().text_color(grey).child(letter_spaced_text("Launcher v2.0.0", 10, 400, 0.2f, 13, window));
//   // a box W + 15 × 0.2 px wide and 13 px high; every character 0.2 px
//   // further right than the one before it, colour emoji left out
#pragma once

#include <cstdint>
#include <string>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/window.hpp>

#include "qh_ui/state/info.hpp"

namespace qh_ui::views::footer {

// The notice under the content column: the local year and the community's name.
struct FooterView {
  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<FooterView>& cx);
};

// The launcher's version, and the installed game's when known, in the
// window's bottom-right corner.
struct VersionCornerView {
  qh_gui::Entity<state::info::AppInfo> info;
  qh_gui::Subscription info_changed;

  // Follows the AppInfo store of the registry.
  [[nodiscard]] static VersionCornerView make(qh_gui::Context<VersionCornerView>& cx);
  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<VersionCornerView>& cx);
};

// "© <year> Quendarholm · Ролевой сервер Minecraft".
[[nodiscard]] std::string footer_text(int year);

// One line of Onest at `font_size` and `weight` with `spacing` px added after
// every character (the last one too), in a box exactly that wide and
// `line_height` high; colour and alignment are the inherited text style's.
[[nodiscard]] qh_gui::Element letter_spaced_text(std::string text, float font_size, std::uint16_t weight,
                                                 float spacing, float line_height, qh_gui::Window& window);

}  // namespace qh_ui::views::footer
