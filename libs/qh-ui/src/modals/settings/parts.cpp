// The settings dialog's error box.
#include "qh_ui/modals/settings/parts.hpp"

#include <qh_gui/native.hpp>

#include "qh_ui/state/boxes.hpp"

namespace qh_ui::modals::settings::parts {

void show_error_dialog(qh_gui::App& cx, std::string text) {
  cx.spawn([text = std::move(text)](qh_gui::App& app) {
      return state::show_box(app, {.title = "Quendarholm Launcher", .text = text, .level = qh_gui::MessageLevel::Error});
    }).detach();
}

}  // namespace qh_ui::modals::settings::parts
