// The add-ons dialog: the community's optional mods, one card each with its
// icon, name, author, description, tags and action button, in a scrolling
// list with the dialog scrollbar; its loading, empty and offline states.
//
//   // Opening it (the play panel, a changelog link) loads the list anew:
//   overlay.update(cx, [](auto& o, auto& ocx) { o.open_overlay(Overlay::Addons, ocx); });
//
// While an add-on installs or is removed and the dialog is open in the active
// window, it holds the animation clock's key 3 (60 frames a second).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/window.hpp>

#include "qh_ui/views/news/scrollbar.hpp"

namespace qh_ui::modals::addons {

inline constexpr std::uint8_t kAddonsClockKey = 3;

// The add-ons list's and the changelog versions' scrollbar.
inline const views::news::scrollbar::BarStyle& dialog_scrollbar_style() {
  return views::news::scrollbar::BarStyle::NEUTRAL;
}

struct AddonsModal {
  qh_gui::Subscription overlay_sub{};
  qh_gui::Subscription addons_sub{};
  qh_gui::Subscription images_sub{};
  qh_gui::Subscription status_sub{};
  qh_gui::Subscription clock_sub{};
  qh_gui::ScrollHandle scroll{};
  std::shared_ptr<std::uint64_t> scroll_fingerprint = std::make_shared<std::uint64_t>(0);
  bool is_open = false;
  bool clock_active = false;

  [[nodiscard]] static qh_gui::Entity<AddonsModal> open(qh_gui::App& cx);

  void on_overlay_changed(qh_gui::Context<AddonsModal>& cx);
  // Holds key 3 while open, in the active window, with animations on and work in flight.
  void apply_clock_rule(qh_gui::App& cx);

  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<AddonsModal>& cx);

 private:
  // The scrolling list for the store's state, with its scrollbar.
  qh_gui::Element list(qh_gui::Window& window, qh_gui::App& cx);
};

// "prefix:slug", the ids and animation keys of one add-on.
[[nodiscard]] std::string addon_key(std::string_view prefix, std::string_view slug);

// The room around a message of the list: roomy alone, compact above the cards.
enum class MessageSpace : std::uint8_t { Roomy, Compact };
// The list's one-line message ("Загрузка...", "Дополнений пока нет", the offline note).
[[nodiscard]] qh_gui::Element state_message(std::string text, MessageSpace space);
// The icon tile without a picture.
[[nodiscard]] qh_gui::Element icon_placeholder(float size);
[[nodiscard]] qh_gui::Element tag_chip(std::string text);

// The click sound and the dialog closed.
void close_dialog(qh_gui::App& cx);

}  // namespace qh_ui::modals::addons
