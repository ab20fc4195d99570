// File and folder pickers: zenity on a helper thread, the fake, and the
// awaiting task.
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "qh_gui/channel.hpp"
#include "qh_gui/native.hpp"
#include "dialog_end.hpp"
#include "zenity_process.hpp"


namespace qh_gui {
namespace {

// Asks the user for a file or folder without blocking the main thread. pick_path marks a picker as
// open, hands the request and a callback to the FilePicker, and sleeps until the callback sends
// the answer; DialogEnd posts picker_closed back to the main thread to clear the mark.
// ZenityPicker answers from a helper thread, FakePicker when told to. An empty result means
// nothing was chosen, an error that the picker itself failed.
std::unexpected<PickerError> fail(PickerErrorKind kind, std::string message) {
  return std::unexpected(PickerError{kind, std::move(message)});
}

// The application's open picker, if any (main thread): its dialog's number
// (App::native_dialog_opened).
struct OpenPicker {
  std::optional<std::uint64_t> dialog;
};

void picker_closed(App& cx) {
  // Empties the number while reading it, so a second call finds nothing to close.
  if (const auto dialog = std::exchange(cx.global_or_default<OpenPicker>().dialog, std::nullopt)) {
    cx.native_dialog_closed(*dialog);
  }
}

}  // namespace

Task<PickResult> pick_path(App& cx, FilePicker& picker, FileDialog dialog) {
  // One picker at a time: another asked for while one is open is not started.
  auto& open = cx.global_or_default<OpenPicker>();
  // The caller sees the same answer as for a cancelled dialog.
  if (open.dialog) co_return PickResult(std::nullopt);
  const std::uint64_t dialog_number = cx.native_dialog_opened();
  // Set before pick is called and with no co_await since the check, so no second task can slip in
  // between.
  open.dialog = dialog_number;
  Oneshot<PickResult> shot = cx.oneshot<PickResult>();
  std::move_only_function<void(PickResult)> done =
      [tx = std::move(shot.sender), end = detail::DialogEnd(cx.main_thread(), picker_closed)](PickResult r) mutable {
        // The close is posted before the answer is sent. If the callback is dropped unrun, the
        // destructor of `end` posts it instead.
        end.now();
        tx.send(std::move(r));
      };
  picker.pick(std::move(dialog), std::move(done), detail::shown_on(cx.main_thread(), dialog_number));
  std::optional<PickResult> result = co_await shot.receiver;
  // Empty when the sender went away without sending, as when a picker drops its callback.
  if (!result) co_return fail(PickerErrorKind::Failed, "the picker ended without an answer");
  co_return std::move(*result);
}

std::vector<std::string> ZenityPicker::arguments(const FileDialog& dialog) {
  std::vector<std::string> args{"--file-selection", "--title=" + dialog.title};
  detail::attach_to_owner(args, dialog.owner_x11);
  if (dialog.kind == PickKind::Folder) args.emplace_back("--directory");
  if (dialog.start_dir && !dialog.start_dir->empty()) {
    // A trailing separator makes zenity open the folder rather than select it.
    std::string dir = dialog.start_dir->string();
    if (dir.back() != '/') dir += '/';
    args.push_back("--filename=" + dir);
  }
  for (const FileFilter& f : dialog.filters) {
    std::string arg = "--file-filter=" + f.name + " |";
    // Patterns are passed on as they stand, so they need their wildcard: Pictures with *.png and
    // *.jpg gives "--file-filter=Pictures | *.png *.jpg".
    for (const std::string& pattern : f.extensions) arg += " " + pattern;
    args.push_back(std::move(arg));
  }
  return args;
}

PickResult ZenityPicker::run(const FileDialog& dialog, const DialogShown& shown) const {
  const auto ran = detail::run_zenity(m_program, arguments(dialog), dialog.owner_x11, shown);
  if (!ran) {
    if (ran.error() == ENOENT) return fail(PickerErrorKind::Unavailable, m_program + " is not installed");
    return fail(PickerErrorKind::Failed, m_program + " cannot be started: " + std::strerror(ran.error()));
  }
  const int status = ran->status;
  // The exit code has a meaning only after a normal exit, not when a signal ended the process.
  if (!WIFEXITED(status)) return fail(PickerErrorKind::Failed, m_program + " ended abnormally");
  const int code = WEXITSTATUS(status);
  if (code == 1) return std::nullopt;  // cancelled
  // 127 is the customary exit code for a command that was not found, so it is reported like ENOENT
  // above.
  if (code == 127) return fail(PickerErrorKind::Unavailable, m_program + " is not installed");
  if (code != 0) return fail(PickerErrorKind::Failed, m_program + " failed with exit code " + std::to_string(code));
  std::string output = ran->output;
  // Takes off only the one newline that ends the output: "/tmp/a" and a newline become "/tmp/a".
  if (!output.empty() && output.back() == '\n') output.pop_back();
  if (output.empty()) return std::nullopt;
  return std::filesystem::path(output);
}

void ZenityPicker::pick(FileDialog dialog, std::move_only_function<void(PickResult)> done, DialogShown shown) {
  // The thread owns all it uses, the program name included, so this picker may be destroyed while
  // the dialog is open. `done` runs on that thread.
  std::thread([program = m_program, dialog = std::move(dialog), done = std::move(done),
               shown = std::move(shown)]() mutable { done(ZenityPicker(program).run(dialog, shown)); })
      .detach();
}

void FakePicker::pick(FileDialog dialog, std::move_only_function<void(PickResult)> done, DialogShown shown) {
  if (shown) shown(true);
  std::lock_guard lock(m_mutex);
  m_pending.push_back({std::move(dialog), std::move(done)});
}

std::vector<FileDialog> FakePicker::pending() const {
  std::lock_guard lock(m_mutex);
  std::vector<FileDialog> out;
  for (const Pending& p : m_pending) out.push_back(p.dialog);
  return out;
}

// Answers the oldest waiting request; false when there is none.
bool FakePicker::answer(PickResult result) {
  std::move_only_function<void(PickResult)> done;
  {
    std::lock_guard lock(m_mutex);
    if (m_pending.empty()) return false;
    // Moved out so that it runs after the lock is released; the callback may then call pick again.
    done = std::move(m_pending.front().done);
    m_pending.pop_front();
  }
  done(std::move(result));
  return true;
}

}  // namespace qh_gui
