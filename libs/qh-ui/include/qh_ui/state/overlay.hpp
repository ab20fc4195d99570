// Everything that covers the main screen: the open dialogs in stacking
// order, the pending confirmation, the toast, the crash notice, the image
// viewer's picture and the uninstall dialog's busy flag.
//
//   store.open_overlay(Overlay::Settings, cx);
//   auto answer = store.confirm({.title = "…", .message = "…", .confirm_label = "Да",
//                                .cancel_label = "Отмена"}, cx);
//   std::optional<bool> yes = co_await answer;     // false when closed or replaced
//   store.show_toast("Готово", "Файлы проверены", 5000, cx);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <qh_gui/app.hpp>
#include <qh_gui/channel.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/task.hpp>
#include <qh_gui/window.hpp>

namespace qh_ui::state::overlay {

// Dialog kinds; a higher value stacks above a lower one.
enum class Overlay : std::uint8_t {
  Settings = 0,
  Uninstall = 1,
  Addons = 2,
  ImageViewer = 3,
  Progress = 4,
  Support = 5,
  Changelog = 6,
  Confirm = 7,
};

struct Toast {
  std::string title;
  std::string message;
  std::uint64_t generation = 0;
  bool visible = false;
};

struct ConfirmRequestTexts {
  std::string title;
  std::string message;
  std::string confirm_label;
  std::string cancel_label;
};

struct ConfirmRequest {
  std::string title;
  std::string message;
  std::string confirm_label;
  std::string cancel_label;
  // Taken out when answered: each question is answered at most once.
  std::optional<qh_gui::OneshotSender<bool>> answer;
};

// A dialog's own Escape handling; true when it used the key.
using DismissHandler = std::shared_ptr<std::function<bool(qh_gui::Window&, qh_gui::App&)>>;
// A one-off action that the next Escape runs before anything else.
using EscapeAction = std::move_only_function<void(qh_gui::Window&, qh_gui::App&)>;

// The developer's handles that the support dialog copies: those the program
// was built with (CMake cache variables QH_SUPPORT_TELEGRAM and
// QH_SUPPORT_DISCORD), or a SupportContacts global when one is set (tests).
struct SupportContacts {
  std::string telegram;
  std::string discord;

  [[nodiscard]] static SupportContacts built_in();
  [[nodiscard]] static SupportContacts current(qh_gui::App& cx);
};

struct OverlayStore {
  std::set<Overlay> open;
  std::optional<ConfirmRequest> confirm_request;
  std::optional<Toast> toast;
  std::uint64_t toast_generation = 0;
  qh_gui::Task<void> toast_task;
  std::optional<std::string> crash_text;
  qh_gui::Task<void> crash_task;
  std::optional<std::string> image_url;
  std::map<Overlay, DismissHandler> dismiss_handlers;
  bool uninstall_busy = false;
  std::optional<EscapeAction> escape_action;

  [[nodiscard]] bool is_open(Overlay kind) const { return open.contains(kind); }

  // Notifies only when the kind was not open.
  void open_overlay(Overlay kind, qh_gui::Context<OverlayStore>& cx);
  // Nothing (not even a notification) when the kind is not open; a pending
  // question closed this way is answered false.
  void close(Overlay kind, qh_gui::Context<OverlayStore>& cx);
  // Close buttons and Escape: drops the settings draft, keeps a busy
  // uninstall open, forgets the viewer's picture.
  void dismiss(Overlay kind, qh_gui::Context<OverlayStore>& cx);

  [[nodiscard]] qh_gui::OneshotReceiver<bool> confirm(ConfirmRequestTexts texts, qh_gui::Context<OverlayStore>& cx);
  void answer_confirm(bool answer, qh_gui::Context<OverlayStore>& cx);

  void show_toast(std::string title, std::string message, std::uint64_t duration_ms,
                  qh_gui::Context<OverlayStore>& cx);

  // Asks the core for the last crash text and shows it; the caller awaits.
  [[nodiscard]] qh_gui::Task<void> load_crash_notice(qh_gui::Context<OverlayStore>& cx);
  void show_crash_notice(std::string text, qh_gui::Context<OverlayStore>& cx);
  void dismiss_crash_notice(qh_gui::Context<OverlayStore>& cx);

  void open_image_viewer(std::string url, qh_gui::Context<OverlayStore>& cx);
  void open_uninstall(bool busy, qh_gui::Context<OverlayStore>& cx);
  void set_uninstall_busy(bool busy, qh_gui::Context<OverlayStore>& cx);

  void set_dismiss_handler(Overlay kind, DismissHandler handler);
  // The action the next Escape runs first (replacing one not yet run).
  void set_escape_action(EscapeAction action, qh_gui::Context<OverlayStore>& cx);
  // Takes the pending action out, notifying when there was one.
  [[nodiscard]] std::optional<EscapeAction> take_escape_action(qh_gui::Context<OverlayStore>& cx);
};

// Opens the progress dialog when `flag` is set.
void open_progress(OverlayStore& store, bool flag, qh_gui::Context<OverlayStore>& cx);

// The toast after the support dialog copied a contact handle.
void show_contact_copied_toast(qh_gui::App& cx, bool telegram);

// Escape in the main window: the pending action, then the dialogs' own
// handlers from the top down, then dismissing the highest kind other than
// Progress. True when the key was used.
bool handle_escape(qh_gui::Window& window, qh_gui::App& cx);

}  // namespace qh_ui::state::overlay
