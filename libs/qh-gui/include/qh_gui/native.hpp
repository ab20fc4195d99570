// Native services: message boxes, the clipboard and file or folder pickers,
// each behind an interface with a fake for tests. Dialogs never block the
// loop: the real ones run on a thread of their own and a main-thread task
// awaits them.
//
//   qh_gui::SdlMessageBoxes boxes;
//   co_await qh_gui::show_message_box(cx, boxes, {.title = "Quendarholm Launcher", .text = t,
//                                                 .level = qh_gui::MessageLevel::Error});
//
//   qh_gui::ZenityPicker picker;
//   qh_gui::PickResult r = co_await qh_gui::pick_path(cx, picker, dialog);
//   // r: a path, nothing (cancelled), or a PickerError to show (zenity missing…)
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qh_gui/app.hpp"
#include "qh_gui/services.hpp"
#include "qh_gui/task.hpp"

namespace qh_gui {

// zenity reads its arguments in the locale's character set and refuses every
// one that is not ASCII under a locale without UTF-8 ("C", or none set: exit
// code 255, nothing shown). Our titles and texts are UTF-8, so zenity is
// started with `ours` (NAME=value entries; this process's environment when
// not given) where the character set is UTF-8: LC_CTYPE=C.UTF-8 in place of
// LC_ALL and LC_CTYPE when they and LANG name another. A dialog kept above an
// X11 window of ours (`x11`) must be an X11 client too, where the window
// manager and we can see it, also in a Wayland session: GDK_BACKEND=x11.
[[nodiscard]] std::vector<std::string> zenity_environment(std::vector<std::string> ours, bool x11 = false);
[[nodiscard]] std::vector<std::string> zenity_environment(bool x11 = false);

// A native dialog's report, from any thread, of whether a window of it is on
// screen; told again whenever that changes, never for a dialog nobody can see
// (App::native_dialog_shown).
using DialogShown = std::function<void(bool)>;

// ---- Message boxes -------------------------------------------------------

enum class MessageLevel : std::uint8_t { Information, Warning, Error };

struct MessageBoxRequest {
  std::string title;
  std::string text;
  MessageLevel level = MessageLevel::Information;
  // The X11 window the box belongs to (kept above it, modal to it); none for
  // a box of its own.
  std::optional<std::uint64_t> owner_x11 = std::nullopt;
  // Whether that window is on screen now. A box asked for while it is away
  // (minimised, hidden) shows on its own and becomes its once it is back.
  bool owner_on_screen = true;
};

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows a box with one OK button and returns at once; `closed` runs once, on
  // any thread, when the player has closed it, and `shown` whenever the box
  // comes on screen or leaves it. A box that cannot be shown counts as closed.
  virtual void show(MessageBoxRequest request, std::move_only_function<void()> closed, DialogShown shown) = 0;
};

// Shows `request` and finishes once the box is closed (main thread). A box
// belongs to a window of the application, unless the request names an
// owner: the open pop-up's (the splash), else the main window, on screen or
// not (a box asked for while it is minimised or hidden shows on its own and
// becomes its once it is back). The window manager keeps it above its owner
// whatever the player clicks, and a click on the owner leaves the keyboard
// with the box; while the box is on screen the application's windows take no
// input (App::native_dialog_shown). A box asked for again while the same one
// (title, text, level) is open is not shown twice: the request finishes when
// that box closes. While a box is open the application's pop-ups (always on top) also
// stand aside and stack as normal windows, for the boxes that could not be
// attached (SDL's, a window without an X11 id); when the last box closes,
// the pop-ups still open are on top again.
[[nodiscard]] Task<void> show_message_box(App& cx, MessageBoxes& boxes, MessageBoxRequest request);

// SDL's message box, each on a thread of its own. SDL shows it from a process
// of its own, which ends with the launcher; with an owner window the box is
// kept that window's on X11 as zenity's are (transient_keeper.hpp).
class SdlMessageBoxes final : public MessageBoxes {
 public:
  void show(MessageBoxRequest request, std::move_only_function<void()> closed, DialogShown shown) override;
};

// zenity (--info, --warning or --error, --no-markup, --title=…, --text=…,
// and --modal --attach=<id> for a box whose owner window is on screen; as an
// argument vector: never through a shell), each on a thread of its own, which keeps
// the box the owner's on X11 and hands the keyboard back to it when a window
// manager gives it to the clicked owner (as the picker's does); SDL's box,
// kept the same way, where zenity is not installed or fails to show the box.
// zenity shows any text in the desktop's fonts, where SDL's X11 box can only
// draw Latin-1.
class ZenityMessageBoxes final : public MessageBoxes {
 public:
  explicit ZenityMessageBoxes(std::string program = "zenity") : m_program(std::move(program)) {}
  void show(MessageBoxRequest request, std::move_only_function<void()> closed, DialogShown shown) override;

  // The arguments after the program name.
  [[nodiscard]] static std::vector<std::string> arguments(const MessageBoxRequest& request);
  // Runs zenity and waits for the box to close; false when zenity could not
  // be started (not installed) or failed to show the box (an error, no
  // display), so that another box is needed. A box ended by
  // end_native_dialogs() counts as closed.
  [[nodiscard]] bool run(const MessageBoxRequest& request, const DialogShown& shown = {}) const;

 private:
  std::string m_program;
};

// Keeps the boxes open until the test closes them; each is on screen from
// the start unless `shown_at_once` is false. Thread-safe.
class FakeMessageBoxes final : public MessageBoxes {
 public:
  explicit FakeMessageBoxes(bool shown_at_once = true) : m_shown_at_once(shown_at_once) {}
  void show(MessageBoxRequest request, std::move_only_function<void()> closed, DialogShown shown) override;
  [[nodiscard]] std::vector<MessageBoxRequest> open_boxes() const;
  // Closes the oldest open box; false when none is open.
  bool close_oldest();
  // The oldest open box comes on screen or leaves it; false when none is open.
  bool show_oldest(bool on);

 private:
  struct Open {
    MessageBoxRequest request;
    std::move_only_function<void()> closed;
    DialogShown shown;
  };
  bool m_shown_at_once = true;
  mutable std::mutex m_mutex;
  std::deque<Open> m_open;
};

// Ends every zenity box and picker still open (the application's end), so
// that none stays on the screen without the launcher; their tasks see them
// closed. Any thread. A zenity also ends with the launcher's process however
// that ends (the kernel's parent-death signal).
void end_native_dialogs();

// ---- Clipboard -------------------------------------------------------------

// The Clipboard interface and its in-memory fake (MemoryClipboard) are in
// services.hpp.

// SDL's clipboard; main thread, with SDL's video subsystem running (the SDL
// platform starts it).
class SdlClipboard final : public Clipboard {
 public:
  // Nothing when the clipboard holds no text.
  [[nodiscard]] std::optional<std::string> read_text() override;
  // A text the system refuses is dropped (nobody is told, as callers want).
  void write_text(std::string text) override;
};

// ---- File and folder pickers ----------------------------------------------

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // file-name patterns, as "*.png", "java" or "*"
};

enum class PickKind : std::uint8_t { File, Folder };

struct FileDialog {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> start_dir;
  PickKind kind = PickKind::File;
  // The X11 window the dialog belongs to (kept above it, modal to it).
  std::optional<std::uint64_t> owner_x11;
};

enum class PickerErrorKind : std::uint8_t {
  Unavailable,  // no picker program on this system
  Failed,       // the picker ran and failed
};

struct PickerError {
  PickerErrorKind kind = PickerErrorKind::Failed;
  std::string message;
};

// The chosen path, or nothing when the player cancelled.
using PickResult = std::expected<std::optional<std::filesystem::path>, PickerError>;

class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // Opens the dialog and returns at once; `done` runs once, on any thread, and
  // `shown` whenever the dialog comes on screen or leaves it.
  virtual void pick(FileDialog dialog, std::move_only_function<void(PickResult)> done, DialogShown shown) = 0;
};

// Opens `dialog` and finishes with its result (main thread). One picker at a
// time: while one is open another finishes at once with nothing, unstarted;
// while it is on screen the application's windows take no input
// (App::native_dialog_shown).
[[nodiscard]] Task<PickResult> pick_path(App& cx, FilePicker& picker, FileDialog dialog);

// zenity, started with an argument vector (never through a shell), on a
// thread of its own. Exit code 1 is a cancel. A dialog with an owner window
// is attached to it (--modal --attach=<id>); since the chooser drops that
// owner once it shows, the picker's thread gives it back on X11
// (WM_TRANSIENT_FOR) for as long as the chooser is open, and the keyboard
// too where a window manager gives it to the clicked owner.
class ZenityPicker final : public FilePicker {
 public:
  explicit ZenityPicker(std::string program = "zenity") : m_program(std::move(program)) {}
  void pick(FileDialog dialog, std::move_only_function<void(PickResult)> done, DialogShown shown) override;

  // The arguments after the program name.
  [[nodiscard]] static std::vector<std::string> arguments(const FileDialog& dialog);
  // Runs the picker and waits for it (the blocking part of pick).
  [[nodiscard]] PickResult run(const FileDialog& dialog, const DialogShown& shown = {}) const;

 private:
  std::string m_program;
};

// Holds requests until the test answers them; each is on screen from the
// start. Thread-safe.
class FakePicker final : public FilePicker {
 public:
  void pick(FileDialog dialog, std::move_only_function<void(PickResult)> done, DialogShown shown) override;
  [[nodiscard]] std::vector<FileDialog> pending() const;
  // Answers the oldest request; false when none is pending.
  bool answer(PickResult result);

 private:
  struct Pending {
    FileDialog dialog;
    std::move_only_function<void(PickResult)> done;
  };
  mutable std::mutex m_mutex;
  std::deque<Pending> m_pending;
};

}  // namespace qh_gui
