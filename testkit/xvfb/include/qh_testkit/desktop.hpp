// A desktop for tests of real windows: a private Xvfb server (display number
// chosen by the server, so parallel test runs never collide) with a window
// manager (openbox) that minimises, stacks and decorates as a player's would,
// xdotool driving the pointer and keys, windows found by their WM_CLASS, and
// their pixels read back as the player would see them.
//
//   auto desktop = qh_testkit::Desktop::start();
//   if (!desktop) GTEST_SKIP() << desktop.error();           // no Xvfb/openbox/xdotool
//   auto child = qh_testkit::Child::start({program, "splash@1000"}, desktop->environment(), out_file);
//   auto w = desktop->wait_for_window("com.quendarholm.launcher",
//                                     [](const auto& w) { return w.viewable && w.width == 400; }, 30s);
//   desktop->move_pointer(w->x + 20, w->y + 20);              // root coordinates
//   auto shot = desktop->steady_capture(w->id);               // picture.hpp compares it
//   desktop->keep_last_frame(w->id);                          // then, once it has closed:
//   auto last = desktop->last_frame(w->id);                   // what it showed last
//
// Every wait has a limit and polls a condition; nothing sleeps for a fixed
// time. Limits are generous: a slow 2-core machine draws with llvmpipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qh_testkit/picture.hpp"
#include "qh_testkit/xvfb.hpp"

namespace qh_testkit {

// A program the test started, with its output in a file. Killed (SIGKILL)
// when it is still running at destruction.
class Child {
 public:
  // argv[0] is the program's path; `env` is its whole environment.
  [[nodiscard]] static std::expected<Child, std::string> start(const std::vector<std::string>& argv,
                                                               const std::vector<std::string>& env,
                                                               const std::filesystem::path& output);
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  [[nodiscard]] pid_t pid() const noexcept { return m_pid; }
  // The exit code (128 + signal after a signal) once it ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // SIGTERM, then SIGKILL after `limit`; the exit code.
  int stop(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  explicit Child(pid_t pid) : m_pid(pid) {}
  pid_t m_pid = -1;
};

// A top-level client window as the window manager holds it.
struct ShownWindow {
  unsigned long id = 0;         // the client window (not the manager's frame)
  std::string instance;         // WM_CLASS instance name
  int x = 0;                    // the client area on the root window
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;        // mapped (a minimised window is not)
  bool iconic = false;          // WM_STATE says minimised
  std::vector<std::string> net_wm_state;  // _NET_WM_STATE atom names

  // "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR" (no taskbar entry), ...
  [[nodiscard]] bool has_state(std::string_view name) const;
};

// Polls `done` every 20 ms until it holds or `limit` passes; its last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

class Desktop {
 public:
  enum class WindowManager { Openbox, Icewm };
  // Xvfb with one screen ("WxHxDepth"), then the window manager (openbox
  // unless another is named) on it, ready once it has claimed the screen.
  // The error says what is missing.
  [[nodiscard]] static std::expected<Desktop, std::string> start(std::string_view screen = "1280x1024x24",
                                                                 WindowManager manager = WindowManager::Openbox);

  Desktop(Desktop&& other) noexcept;
  Desktop& operator=(Desktop&&) = delete;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  // Ends the window manager, then the server.
  ~Desktop();

  [[nodiscard]] const std::string& display() const noexcept { return m_xvfb.display(); }
  [[nodiscard]] int screen_width() const noexcept { return m_width; }
  [[nodiscard]] int screen_height() const noexcept { return m_height; }
  // What a program needs to draw here: DISPLAY, software GL, SDL on X11
  // (NAME=value), plus PATH and HOME of this process.
  [[nodiscard]] std::vector<std::string> environment() const;

  // Client windows whose WM_CLASS instance is `instance`, mapped or not.
  [[nodiscard]] std::vector<ShownWindow> windows(std::string_view instance) const;
  // The first window of `instance` that `match` accepts within `limit`.
  [[nodiscard]] std::optional<ShownWindow> wait_for_window(std::string_view instance,
                                                           const std::function<bool(const ShownWindow&)>& match,
                                                           std::chrono::milliseconds limit) const;
  // The window `id` as it is now; none once it is gone.
  [[nodiscard]] std::optional<ShownWindow> window(unsigned long id) const;
  // Client windows without a WM_CLASS (SDL's message box has none) whose
  // title (_NET_WM_NAME, else WM_NAME) is `title`, mapped or not.
  [[nodiscard]] std::vector<ShownWindow> windows_without_class(std::string_view title) const;

  // Driving, through xdotool (root coordinates, buttons 1 left, 3 right).
  std::expected<void, std::string> move_pointer(int x, int y) const;
  std::expected<void, std::string> click(int button = 1) const;
  std::expected<void, std::string> press(int button = 1) const;
  std::expected<void, std::string> release(int button = 1) const;
  std::expected<void, std::string> drag(int from_x, int from_y, int to_x, int to_y, int button = 1) const;
  // A key or chord in xdotool's names ("Escape", "alt+F4").
  std::expected<void, std::string> key(std::string_view keys) const;
  // Types UTF-8 text into the focused window, a character at a time. Letters
  // outside the keyboard map (Cyrillic ones too) get keys of their own first,
  // which they keep while the desktop lasts.
  std::expected<void, std::string> type(std::string_view text) const;
  std::expected<void, std::string> resize(unsigned long window, int width, int height) const;
  std::expected<void, std::string> minimize(unsigned long window) const;
  std::expected<void, std::string> activate(unsigned long window) const;
  // WM_DELETE_WINDOW, as the window manager's close button sends it.
  std::expected<void, std::string> close_request(unsigned long window) const;

  // Whether another client holds the keyboard: the window manager does while
  // it moves a window with the pointer.
  [[nodiscard]] bool keyboard_grabbed() const;

  // The X resources programs started from now on read ("Xft.dpi:\t144\n"
  // asks for display scale 1.5), as xrdb would load them.
  void set_resources(std::string_view resources) const;

  // The window's pixels as shown now (alpha 255); what lies over it shows too.
  [[nodiscard]] std::expected<Picture, std::string> capture(unsigned long window) const;
  // A capture once the window shows the same picture for 400 ms (animations
  // ended) and not a single colour all over (a window whose first frame has
  // not come yet), within `limit`; the error says when it never settled.
  [[nodiscard]] std::expected<Picture, std::string> steady_capture(
      unsigned long window, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // From now on the window is drawn into storage of its own on the server,
  // as a compositing window manager has it drawn, and that storage outlives
  // the window: last_frame reads what it shows now, or what it showed last
  // once it is gone, however briefly that was on screen. The window keeps
  // its size from now on (a new size is drawn elsewhere).
  std::expected<void, std::string> keep_last_frame(unsigned long window);
  [[nodiscard]] std::expected<Picture, std::string> last_frame(unsigned long window) const;

 private:
  struct Connection;
  Desktop(Xvfb xvfb, int width, int height);
  std::expected<void, std::string> xdotool(const std::vector<std::string>& args) const;

  Xvfb m_xvfb;
  std::filesystem::path m_dir;  // private (0700): xdotool's output
  int m_width = 0;
  int m_height = 0;
  std::optional<Child> m_window_manager;
  std::unique_ptr<Connection> m_x;
};

}  // namespace qh_testkit
