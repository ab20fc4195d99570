// Message boxes: zenity or SDL on helper threads, the fake, and the awaiting task.
#include <SDL.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <fcntl.h>
#include <thread>
#include <variant>

#include "qh_gui/channel.hpp"
#include "qh_gui/diagnostics.hpp"
#include "qh_gui/native.hpp"
#include "qh_gui/window.hpp"
#include "zenity_process.hpp"


namespace qh_gui {

namespace {

// How many of the application's message boxes are open (main thread).
struct OpenMessageBoxes {
  std::size_t count = 0;
};

// The X11 window of the open pop-up (the splash): a box asked for now
// belongs to it, so that the window manager keeps the box above it.
std::optional<std::uint64_t> pop_up_x11_window(App& cx) {
  for (const WindowHandle& handle : cx.windows()) {
    const auto owner = cx.update_window(handle, [](Window& window, App&) -> std::optional<std::uint64_t> {
      if (window.options().kind != WindowKind::PopUp) return std::nullopt;
      return window.platform_window().x11_window_id();
    });
    if (owner && *owner) return *owner;
  }
  return std::nullopt;
}

// A box without an owner window (SDL's, or one asked for with no pop-up
// open) is stacked with the normal windows: under a pop-up, which is always
// on top. The pop-ups therefore stand aside while a box is open.
void set_pop_ups_on_top(App& cx, bool on_top) {
  for (const WindowHandle& handle : cx.windows()) {
    (void)cx.update_window(handle, [on_top](Window& window, App&) {
      if (window.options().kind == WindowKind::PopUp) window.set_always_on_top(on_top);
    });
  }
}

void box_opened(App& cx) {
  if (cx.global_or_default<OpenMessageBoxes>().count++ == 0) set_pop_ups_on_top(cx, false);
}

void box_closed(App& cx) {
  auto& open = cx.global_or_default<OpenMessageBoxes>();
  if (--open.count == 0) set_pop_ups_on_top(cx, true);
}

// Tells the main thread once that a box has closed: when its callback runs,
// or when the callback is dropped without running (the box counts as closed).
// The box is counted until then even if the task awaiting it was dropped.
class BoxEnd {
 public:
  explicit BoxEnd(MainThread main) : m_main(std::move(main)) {}
  BoxEnd(BoxEnd&& other) noexcept : m_main(other.m_main), m_pending(std::exchange(other.m_pending, false)) {}
  BoxEnd& operator=(BoxEnd&&) = delete;
  ~BoxEnd() { now(); }

  void now() {
    if (std::exchange(m_pending, false)) m_main.post([](App& app) { box_closed(app); });
  }

 private:
  MainThread m_main;
  bool m_pending = true;
};

}  // namespace

Task<void> show_message_box(App& cx, MessageBoxes& boxes, MessageBoxRequest request) {
  Oneshot<std::monostate> shot = cx.oneshot<std::monostate>();
  if (!request.owner_x11) request.owner_x11 = pop_up_x11_window(cx);
  // Before the box is asked for: its window must find the pop-ups already aside.
  box_opened(cx);
  std::move_only_function<void()> closed = [tx = std::move(shot.sender), end = BoxEnd(cx.main_thread())]() mutable {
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
  const auto pid = detail::spawn_zenity(m_program, arguments(request), -1);
  if (!pid) return false;
  const int status = detail::wait_zenity(*pid);
  // 127: the program was not found after all; any other end is the box closing.
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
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
