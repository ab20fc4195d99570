// Pieces of the settings dialog that other parts of the interface use.
#pragma once

#include <string>

#include <qh_gui/app.hpp>

namespace qh_ui::modals::settings::parts {

// A native error box titled "Quendarholm Launcher" with `text`, shown by a
// detached task; returns at once.
void show_error_dialog(qh_gui::App& cx, std::string text);

}  // namespace qh_ui::modals::settings::parts
