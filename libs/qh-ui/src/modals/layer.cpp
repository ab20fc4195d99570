// The dialog layer: the eight dialog views and their stacking.
#include "qh_ui/modals/layer.hpp"

#include <utility>

#include "qh_ui/modals/settings/settings.hpp"
#include "qh_ui/modals/addons.hpp"
#include "qh_ui/modals/changelog.hpp"
#include "qh_ui/modals/confirm.hpp"
#include "qh_ui/modals/image_viewer.hpp"
#include "qh_ui/modals/progress.hpp"
#include "qh_ui/modals/support.hpp"
#include "qh_ui/modals/uninstall.hpp"
#include "qh_ui/stores.hpp"

namespace qh_ui::modals::layer {
namespace {

using qh_gui::px;
using state::overlay::Overlay;

qh_gui::Element full_window() { return qh_gui::div().absolute().top(px(0)).left(px(0)).size_full(); }

}  // namespace

qh_gui::Entity<ModalLayer> ModalLayer::open(qh_gui::Window& window, qh_gui::App& cx) {
  const auto overlay = stores::Stores::get(cx).overlay;
  return cx.new_entity<ModalLayer>([&](qh_gui::Context<ModalLayer>& lcx) {
    ModalLayer layer;
    layer.subscription = lcx.observe(overlay, [](ModalLayer&, auto, auto& c) { c.notify(); });
    // Each dialog sets up its own observations as it is built, in stacking order.
    auto slot = [&](Overlay kind) -> std::optional<qh_gui::AnyView>& {
      return layer.dialogs[static_cast<std::size_t>(kind)];
    };
    slot(Overlay::Settings) = qh_gui::AnyView(settings::SettingsModal::open(window, cx));
    slot(Overlay::Uninstall) = uninstall::UninstallModal::open(cx);
    slot(Overlay::Addons) = addons::AddonsModal::open(cx);
    slot(Overlay::ImageViewer) = image_viewer::ImageViewer::open(cx);
    slot(Overlay::Progress) = progress::ProgressModal::open(cx);
    slot(Overlay::Support) = support::SupportModal::open(cx);
    slot(Overlay::Changelog) = changelog::ChangelogModal::open(cx);
    slot(Overlay::Confirm) = confirm::ConfirmDialog::open(cx);
    return layer;
  });
}

qh_gui::Element ModalLayer::render(qh_gui::Window& window, qh_gui::Context<ModalLayer>& cx) {
  qh_gui::App& app = cx.app();
  qh_gui::Element root = full_window();
  // std::set keeps the kinds in ascending order: later children paint above.
  for (const Overlay kind : stores::Stores::get(app).overlay.read().open) {
    const auto& dialog = view(kind);
    if (!dialog) continue;
    window.track(dialog->entity_id());
    // Modal: the keys stay in the topmost dialog, Tab and Shift+Tab cycle
    // through its own controls, never to the window beneath.
    root.child(full_window().modal().child(dialog->render(window, app)));
  }
  return root;
}

}  // namespace qh_ui::modals::layer
