// The changelog dialog: what is new in a version (title, meta line and the
// Markdown body) and the list of earlier versions, one button switching
// between the two; links in the body open pages or other parts of the
// launcher ("modal:mods", "modal:addons", "modal:support", "modal:settings").
//
//   // the changelog store opens it when it applies a changelog:
//   changelog.update(cx, [&](auto& c, auto& ccx) { c.present(response, ccx); });
//
// A newly applied changelog, and every return from the list, starts at the
// top; the list starts at the top each time it opens.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/window.hpp>
#include <qh_logic/markdown.hpp>

#include "qh_ui/state/changelog.hpp"
#include "qh_ui/widgets/color.hpp"

namespace qh_ui::modals::changelog {

struct ChangelogModal {
  qh_gui::Subscription subscription{};
  qh_gui::ScrollHandle body_scroll{};
  qh_gui::ScrollHandle versions_scroll{};
  std::uint64_t seen_generation = 0;
  bool seen_versions_open = false;
  // Overflow states the last frames were built with, checked after each layout.
  std::shared_ptr<std::uint64_t> body_overflow = std::make_shared<std::uint64_t>(0);
  std::shared_ptr<std::uint64_t> versions_overflow = std::make_shared<std::uint64_t>(0);

  [[nodiscard]] static qh_gui::Entity<ChangelogModal> open(qh_gui::App& cx);

  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<ChangelogModal>& cx);

 private:
  // Brings the scroll positions to the top for a new changelog, a return from
  // the list, and an opened list.
  void follow_store(const state::changelog::ChangelogStore& store);
};

// Colours mixed with premultiplied alpha: towards a transparent colour the
// channels do not darken.
[[nodiscard]] widgets::Color mix_premultiplied(widgets::Color from, widgets::Color to, float t);

// A link clicked in the body: a web page opens (not an empty target or "#"),
// a dialog link closes this dialog and opens its part of the launcher.
void on_markdown_link(const qh_logic::markdown::RunLink& link, qh_gui::App& cx);

void close_dialog(qh_gui::App& cx);

}  // namespace qh_ui::modals::changelog
