// The settings dialog's error box and the failed-folder warning.
#include "qh_ui/modals/settings/parts.hpp"

#include <algorithm>

#include <qh_gui/native.hpp>
#include <qh_gui/services.hpp>

#include "qh_ui/state/boxes.hpp"

namespace qh_ui::modals::settings::parts {

// Returns at once. The box runs in a detached task that owns the text, so the caller's string need
// not outlive this call.
void show_error_dialog(qh_gui::App& cx, std::string text) {
  cx.spawn([text = std::move(text)](qh_gui::App& app) {
      return state::show_box(app, {.title = "Quendarholm Launcher", .text = text, .level = qh_gui::MessageLevel::Error});
    }).detach();
}

// A path with something in it goes to the clipboard and into the message; a blank one leaves just
// the first sentence.
void show_open_folder_error(qh_gui::App& cx, std::string path) {
  std::string text = "Не удалось открыть папку в файловом менеджере.";
  // Blank means spaces and the control characters from tab to carriage return (9 to 13). all_of is
  // true for an empty range, so an empty path counts as blank too.
  const bool blank = std::ranges::all_of(path, [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
  if (!blank) {
    if (auto* services = cx.try_global<qh_gui::ElementServices>(); services != nullptr && services->clipboard) {
      services->clipboard->write_text(path);
    }
    text += "\n\nПуть скопирован в буфер обмена:\n" + path;
  }
  cx.spawn([text = std::move(text)](qh_gui::App& app) {
      return state::show_box(app, {.title = "Не удалось открыть папку", .text = text,
                                   .level = qh_gui::MessageLevel::Warning});
    }).detach();
}

}  // namespace qh_ui::modals::settings::parts
