// Pieces of the settings dialog that other parts of the interface use.
#pragma once

#include <string>

#include <qh_gui/app.hpp>

namespace qh_ui::modals::settings::parts {

// A native error box titled "Quendarholm Launcher" with `text`, shown by a
// detached task; returns at once.
void show_error_dialog(qh_gui::App& cx, std::string text);

// A folder the file manager could not open: `path` goes to the clipboard and a
// warning box titled "Не удалось открыть папку" says where it is. An empty or
// blank path leaves the clipboard as it was and the box names no path.
void show_open_folder_error(qh_gui::App& cx, std::string path);

}  // namespace qh_ui::modals::settings::parts
