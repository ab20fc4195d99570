// The dialog layer of the main window: one view of each of the eight dialogs,
// built once with the window, and the open ones drawn in stacking order.
//
//   auto layer = qh_ui::modals::layer::ModalLayer::open(window, cx);  // in the main root
//   stores.overlay.update(cx, [](auto& o, auto& ocx) { o.open_overlay(Overlay::Confirm, ocx); });
//   stores.overlay.update(cx, [](auto& o, auto& ocx) { o.open_overlay(Overlay::Settings, ocx); });
//   // the layer draws Settings, then Confirm above it, whatever the order of opening
//
// The layer draws nothing of its own: each dialog brings its backdrop and
// card, and with nothing open the layer lets every press through. Views keep
// their records while closed; what a dialog resets on opening it does itself.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/view.hpp>
#include <qh_gui/window.hpp>

#include "qh_ui/state/overlay.hpp"

namespace qh_ui::modals::layer {

inline constexpr std::size_t kDialogKinds = 8;

struct ModalLayer {
  qh_gui::Subscription subscription{};
  // One view per dialog kind, indexed by the kind's value (Settings first,
  // Confirm last); an empty slot draws nothing.
  std::array<std::optional<qh_gui::AnyView>, kDialogKinds> dialogs{};

  // Builds the layer and its eight dialogs (settings, uninstall, add-ons,
  // image viewer, progress, support, changelog, confirmation), once per
  // main window; every notification of the overlay store redraws it.
  [[nodiscard]] static qh_gui::Entity<ModalLayer> open(qh_gui::Window& window, qh_gui::App& cx);

  [[nodiscard]] const std::optional<qh_gui::AnyView>& view(state::overlay::Overlay kind) const {
    return dialogs[static_cast<std::size_t>(kind)];
  }

  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<ModalLayer>& cx);
};

}  // namespace qh_ui::modals::layer
