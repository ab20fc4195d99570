// Message boxes: zenity or SDL on helper threads, the fake, and the awaiting task.
#include <SDL.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <fcntl.h>
#include <thread>
#include <variant>
#include <vector>

#include "qh_gui/channel.hpp"
#include "qh_gui/diagnostics.hpp"
#include "qh_gui/native.hpp"
#include "qh_gui/window.hpp"
#include "dialog_end.hpp"
#include "zenity_process.hpp"


namespace qh_gui {

namespace {

// The application's open message boxes (main thread); a box asked for again
// while it is open waits on it (`waiting`) instead of showing twice.
struct OpenBox {
  std::uint64_t id = 0;
  std::string title;
  std::string text;
  MessageLevel level = MessageLevel::Information;
  std::vector<OneshotSender<std::monostate>> waiting;
};

struct OpenMessageBoxes {
  std::vector<OpenBox> open;
  std::uint64_t next_id = 1;
};

// The X11 window a box asked for now belongs to: the open pop-up's (the
// splash), else a normal window on screen (the main window). The window
// manager keeps the box above it and hands it the keyboard when the player
// clicks it.
std::optional<std::uint64_t> owner_x11_window(App& cx) {
  struct Owner {
    std::uint64_t id = 0;
    bool pop_up = false;
  };
  std::optional<std::uint64_t> normal;
  for (const WindowHandle& handle : cx.windows()) {
    const auto owner = cx.update_window(handle, [](Window& window, App&) -> std::optional<Owner> {
      const auto id = window.platform_window().x11_window_id();
      const bool pop_up = window.options().kind == WindowKind::PopUp;
      if (!id || *id == 0 || (!pop_up && !window.is_on_screen())) return std::nullopt;
      return Owner{*id, pop_up};
    });
    if (!owner || !*owner) continue;
    if ((*owner)->pop_up) return (*owner)->id;
    if (!normal) normal = (*owner)->id;
  }
  return normal;
}

// A box without an owner window (SDL's, or one asked for with no window
// open) is stacked with the normal windows: under a pop-up, which is always
// on top. The pop-ups therefore stand aside while a box is open.
void set_pop_ups_on_top(App& cx, bool on_top) {
  for (const WindowHandle& handle : cx.windows()) {
    (void)cx.update_window(handle, [on_top](Window& window, App&) {
      if (window.options().kind == WindowKind::PopUp) window.set_always_on_top(on_top);
    });
  }
}

std::uint64_t box_opened(App& cx, const MessageBoxRequest& request) {
  auto& boxes = cx.global_or_default<OpenMessageBoxes>();
  if (boxes.open.empty()) set_pop_ups_on_top(cx, false);
  const std::uint64_t id = boxes.next_id++;
  boxes.open.push_back({id, request.title, request.text, request.level, {}});
  cx.native_dialog_opened();
  return id;
}

void box_closed(App& cx, std::uint64_t id) {
  auto& boxes = cx.global_or_default<OpenMessageBoxes>();
  const auto it = std::ranges::find(boxes.open, id, &OpenBox::id);
  if (it == boxes.open.end()) return;
  std::vector<OneshotSender<std::monostate>> waiting = std::move(it->waiting);
  boxes.open.erase(it);
  cx.native_dialog_closed();
  if (boxes.open.empty()) set_pop_ups_on_top(cx, true);
  for (OneshotSender<std::monostate>& tx : waiting) tx.send(std::monostate{});
}

// The open box showing what `request` would show, if any.
OpenBox* same_box(App& cx, const MessageBoxRequest& request) {
  auto& boxes = cx.global_or_default<OpenMessageBoxes>();
  for (OpenBox& box : boxes.open) {
    if (box.title == request.title && box.text == request.text && box.level == request.level) return &box;
  }
  return nullptr;
}

}  // namespace

Task<void> show_message_box(App& cx, MessageBoxes& boxes, MessageBoxRequest request) {
  Oneshot<std::monostate> shot = cx.oneshot<std::monostate>();
  if (OpenBox* same = same_box(cx, request)) {
    // The player has this box already: no second one; this request ends
    // when that box closes.
    same->waiting.push_back(std::move(shot.sender));
    std::optional<std::monostate> closed = co_await shot.receiver;
    (void)closed;
    co_return;
  }
  if (!request.owner_x11) request.owner_x11 = owner_x11_window(cx);
  // Before the box is asked for: its window must find the pop-ups already aside.
  const std::uint64_t id = box_opened(cx, request);
  std::move_only_function<void()> closed =
      [tx = std::move(shot.sender), end = detail::DialogEnd(cx.main_thread(), [id](App& app) {
                                      box_closed(app, id);
                                    })]() mutable {
        end.now();
        tx.send(std::monostate{});
      };
  boxes.show(std::move(request), std::move(closed));
  std::optional<std::monostate> done = co_await shot.receiver;
  (void)done;  // a dropped callback also counts as closed
}

namespace {

// SDL's box, blocking the calling thread until it is closed.
void show_sdl_box(const MessageBoxRequest& request) {
  Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
  if (request.level == MessageLevel::Warning) flags = SDL_MESSAGEBOX_WARNING;
  if (request.level == MessageLevel::Error) flags = SDL_MESSAGEBOX_ERROR;
  if (SDL_ShowSimpleMessageBox(flags, request.title.c_str(), request.text.c_str(), nullptr) != 0) {
    report_diagnostic(DiagnosticLevel::Warning, std::string("message box not shown: ") + SDL_GetError());
  }
}

}  // namespace

void SdlMessageBoxes::show(MessageBoxRequest request, std::move_only_function<void()> closed) {
  std::thread([request = std::move(request), closed = std::move(closed)]() mutable {
    show_sdl_box(request);
    closed();
  }).detach();
}

std::vector<std::string> ZenityMessageBoxes::arguments(const MessageBoxRequest& request) {
  const char* level = "--info";
  if (request.level == MessageLevel::Warning) level = "--warning";
  if (request.level == MessageLevel::Error) level = "--error";
  // One argument each, so that a text beginning with "-" is never read as an option.
  std::vector<std::string> args{level, "--no-markup", "--title=" + request.title, "--text=" + request.text};
  detail::attach_to_owner(args, request.owner_x11);
  return args;
}

bool ZenityMessageBoxes::run(const MessageBoxRequest& request) const {
  // The box writes nothing: it is over when zenity is. Meanwhile its owner
  // is kept on it, with the keyboard.
  const auto ran = detail::run_zenity(m_program, arguments(request), request.owner_x11);
  // 127: the program was not found after all; any other end is the box closing.
  return ran && !(WIFEXITED(ran->status) && WEXITSTATUS(ran->status) == 127);
}

void ZenityMessageBoxes::show(MessageBoxRequest request, std::move_only_function<void()> closed) {
  std::thread([this_program = m_program, request = std::move(request), closed = std::move(closed)]() mutable {
    if (!ZenityMessageBoxes(std::move(this_program)).run(request)) show_sdl_box(request);
    closed();
  }).detach();
}

void FakeMessageBoxes::show(MessageBoxRequest request, std::move_only_function<void()> closed) {
  std::lock_guard lock(m_mutex);
  m_open.push_back({std::move(request), std::move(closed)});
}

std::vector<MessageBoxRequest> FakeMessageBoxes::open_boxes() const {
  std::lock_guard lock(m_mutex);
  std::vector<MessageBoxRequest> out;
  for (const Open& o : m_open) out.push_back(o.request);
  return out;
}

bool FakeMessageBoxes::close_oldest() {
  std::move_only_function<void()> closed;
  {
    std::lock_guard lock(m_mutex);
    if (m_open.empty()) return false;
    closed = std::move(m_open.front().closed);
    m_open.pop_front();
  }
  closed();
  return true;
}

}  // namespace qh_gui
