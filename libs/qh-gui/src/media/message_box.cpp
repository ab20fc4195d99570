// Message boxes: zenity or SDL on helper threads, the fake, and the awaiting task.
#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <variant>
#include <vector>

#include "qh_gui/channel.hpp"
#include "qh_gui/diagnostics.hpp"
#include "qh_gui/native.hpp"
#include "qh_gui/window.hpp"
#include "dialog_end.hpp"
#include "transient_keeper.hpp"
#include "zenity_process.hpp"


namespace qh_gui {

namespace {

// The application's open message boxes (main thread); a box asked for again
// while it is open waits on it (`waiting`) instead of showing twice.
struct OpenBox {
  std::uint64_t id = 0;
  std::uint64_t dialog = 0;  // App::native_dialog_opened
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
// splash), else a normal window (the main window), one on screen first. The
// window manager keeps the box above it and hands it the keyboard when the
// player clicks it; a box whose owner is away (minimised, hidden) shows on
// its own until the owner is back.
struct BoxOwner {
  std::uint64_t id = 0;
  bool on_screen = false;
  bool pop_up = false;
};

std::optional<BoxOwner> owner_x11_window(App& cx) {
  std::optional<BoxOwner> normal;
  for (const WindowHandle& handle : cx.windows()) {
    const auto owner = cx.update_window(handle, [](Window& window, App&) -> std::optional<BoxOwner> {
      const auto id = window.platform_window().x11_window_id();
      const bool pop_up = window.options().kind == WindowKind::PopUp;
      if (!id || *id == 0 || (pop_up && !window.is_on_screen())) return std::nullopt;
      return BoxOwner{*id, window.is_on_screen(), pop_up};
    });
    if (!owner || !*owner) continue;
    if ((*owner)->pop_up) return *owner;
    if (!normal || (!normal->on_screen && (*owner)->on_screen)) normal = *owner;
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

// The box's number, and its dialog's (App::native_dialog_opened).
std::pair<std::uint64_t, std::uint64_t> box_opened(App& cx, const MessageBoxRequest& request) {
  auto& boxes = cx.global_or_default<OpenMessageBoxes>();
  if (boxes.open.empty()) set_pop_ups_on_top(cx, false);
  const std::uint64_t id = boxes.next_id++;
  const std::uint64_t dialog = cx.native_dialog_opened();
  boxes.open.push_back({id, dialog, request.title, request.text, request.level, {}});
  return {id, dialog};
}

void box_closed(App& cx, std::uint64_t id) {
  auto& boxes = cx.global_or_default<OpenMessageBoxes>();
  const auto it = std::ranges::find(boxes.open, id, &OpenBox::id);
  if (it == boxes.open.end()) return;
  std::vector<OneshotSender<std::monostate>> waiting = std::move(it->waiting);
  cx.native_dialog_closed(it->dialog);
  boxes.open.erase(it);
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
  if (!request.owner_x11) {
    if (const auto owner = owner_x11_window(cx)) {
      request.owner_x11 = owner->id;
      request.owner_on_screen = owner->on_screen;
    }
  }
  // Before the box is asked for: its window must find the pop-ups already aside.
  const std::pair<std::uint64_t, std::uint64_t> opened = box_opened(cx, request);
  const std::uint64_t id = opened.first;
  const std::uint64_t dialog = opened.second;
  std::move_only_function<void()> closed =
      [tx = std::move(shot.sender), end = detail::DialogEnd(cx.main_thread(), [id](App& app) {
                                      box_closed(app, id);
                                    })]() mutable {
        end.now();
        tx.send(std::monostate{});
      };
  boxes.show(std::move(request), std::move(closed), detail::shown_on(cx.main_thread(), dialog));
  std::optional<std::monostate> done = co_await shot.receiver;
  (void)done;  // a dropped callback also counts as closed
}

namespace {

// SDL shows its X11 box from a process it forks, and reaps, on the thread
// that asks for the box. A fork on a thread that shows a box (its report
// pipe set) is that process: it ends with the thread (and so with the
// launcher, however the launcher ends), answers SIGTERM as a new program
// does, not with the launcher's handler, and writes its number to the pipe.
thread_local int t_box_fork_report = -1;
thread_local pid_t t_box_parent = 0;

// In the child of a fork, before anything else runs there: async-signal-safe
// calls only.
void box_process_forked() {
  const int report = t_box_fork_report;
  if (report < 0) return;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGTERM, &dfl, nullptr);
  sigset_t term;
  ::sigemptyset(&term);
  ::sigaddset(&term, SIGTERM);
  ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != t_box_parent) ::_exit(1);
  const pid_t self = ::getpid();
  (void)!::write(report, &self, sizeof self);
}

// While SDL's box is up on the calling thread, a thread of its own learns the
// box's process from the fork's report, registers it to end with the
// application, and, with an owner window, keeps the box that window's and
// tells whether it is on screen, as for zenity's boxes.
class SdlBoxWatch {
 public:
  SdlBoxWatch(std::optional<std::uint64_t> owner, DialogShown shown) {
    if (::pipe2(m_report, O_CLOEXEC) != 0) return;
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    if (m_stop < 0) return;
    m_thread = std::thread([this, owner, shown = std::move(shown)] { watch(owner, shown); });
  }
  ~SdlBoxWatch() {
    if (m_thread.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(m_stop, &one, sizeof one);
      m_thread.join();
    }
    for (const int fd : {m_report[0], m_report[1], m_stop}) {
      if (fd >= 0) ::close(fd);
    }
  }
  SdlBoxWatch(const SdlBoxWatch&) = delete;
  SdlBoxWatch& operator=(const SdlBoxWatch&) = delete;

  // Where a fork for the box reports; -1 when nothing watches.
  [[nodiscard]] int report_fd() const { return m_thread.joinable() ? m_report[1] : -1; }

 private:
  void watch(std::optional<std::uint64_t> owner, const DialogShown& shown) {
    std::optional<detail::TransientKeeper> keeper;
    if (owner) keeper.emplace(0, *owner, shown);
    std::optional<detail::DialogProcess> process;
    int report = m_report[0];
    for (;;) {
      pollfd fds[3] = {{report, POLLIN, 0}, {m_stop, POLLIN, 0}, {keeper ? keeper->fd() : -1, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[2].revents != 0) keeper->handle_events();
      if (fds[0].revents == 0) continue;
      pid_t pid = 0;
      if (::read(report, &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid) || pid <= 0) {
        report = -1;  // nothing more comes from there
        continue;
      }
      if (!process) process.emplace(pid);
      if (keeper) keeper->watch(pid);
    }
  }

  int m_report[2] = {-1, -1};
  int m_stop = -1;
  std::thread m_thread;
};

// SDL's box, blocking the calling thread until it is closed.
void show_sdl_box(const MessageBoxRequest& request, const DialogShown& shown) {
  static std::once_flag forks_watched;
  std::call_once(forks_watched, [] { ::pthread_atfork(nullptr, nullptr, box_process_forked); });
  Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
  if (request.level == MessageLevel::Warning) flags = SDL_MESSAGEBOX_WARNING;
  if (request.level == MessageLevel::Error) flags = SDL_MESSAGEBOX_ERROR;
  const SdlBoxWatch watch(request.owner_x11, shown);
  t_box_parent = ::getpid();
  t_box_fork_report = watch.report_fd();
  const int shown_box = SDL_ShowSimpleMessageBox(flags, request.title.c_str(), request.text.c_str(), nullptr);
  t_box_fork_report = -1;
  if (shown_box != 0) {
    report_diagnostic(DiagnosticLevel::Warning, std::string("message box not shown: ") + SDL_GetError());
  }
}

}  // namespace

void SdlMessageBoxes::show(MessageBoxRequest request, std::move_only_function<void()> closed, DialogShown shown) {
  std::thread([request = std::move(request), closed = std::move(closed), shown = std::move(shown)]() mutable {
    show_sdl_box(request, shown);
    closed();
  }).detach();
}

std::vector<std::string> ZenityMessageBoxes::arguments(const MessageBoxRequest& request) {
  const char* level = "--info";
  if (request.level == MessageLevel::Warning) level = "--warning";
  if (request.level == MessageLevel::Error) level = "--error";
  // One argument each, so that a text beginning with "-" is never read as an option.
  std::vector<std::string> args{level, "--no-markup", "--title=" + request.title, "--text=" + request.text};
  // An owner that is away gets the box once it is back (the keeper's doing).
  detail::attach_to_owner(args, request.owner_on_screen ? request.owner_x11 : std::nullopt);
  return args;
}

bool ZenityMessageBoxes::run(const MessageBoxRequest& request, const DialogShown& shown) const {
  // The box writes nothing: it is over when zenity is. Meanwhile its owner
  // is kept on it, with the keyboard.
  const auto ran = detail::run_zenity(m_program, arguments(request), request.owner_x11, shown);
  return ran && !detail::box_not_shown(*ran);
}

void ZenityMessageBoxes::show(MessageBoxRequest request, std::move_only_function<void()> closed, DialogShown shown) {
  std::thread([this_program = m_program, request = std::move(request), closed = std::move(closed),
               shown = std::move(shown)]() mutable {
    if (!ZenityMessageBoxes(std::move(this_program)).run(request, shown)) show_sdl_box(request, shown);
    closed();
  }).detach();
}

void FakeMessageBoxes::show(MessageBoxRequest request, std::move_only_function<void()> closed, DialogShown shown) {
  if (m_shown_at_once && shown) shown(true);
  std::lock_guard lock(m_mutex);
  m_open.push_back({std::move(request), std::move(closed), std::move(shown)});
}

std::vector<MessageBoxRequest> FakeMessageBoxes::open_boxes() const {
  std::lock_guard lock(m_mutex);
  std::vector<MessageBoxRequest> out;
  for (const Open& o : m_open) out.push_back(o.request);
  return out;
}

bool FakeMessageBoxes::show_oldest(bool on) {
  DialogShown shown;
  {
    std::lock_guard lock(m_mutex);
    if (m_open.empty()) return false;
    shown = m_open.front().shown;
  }
  if (shown) shown(on);
  return true;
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
