#include "qh_testkit/desktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "qh_testkit/file_text.hpp"
#include "qh_testkit/x11_properties.hpp"
#include "window_pixels.hpp"

// Last: Xlib defines names (None, Status, Bool) that other headers use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

extern char** environ;

namespace qh_testkit {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kWindowManager = "/usr/bin/openbox";
constexpr const char* kIcewm = "/usr/bin/icewm";
constexpr const char* kXdotool = "/usr/bin/xdotool";

std::vector<std::string> this_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// `env` with NAME=value entries of `over` replacing or added.
std::vector<std::string> with(std::vector<std::string> env, const std::vector<std::string>& over) {
  for (const auto& o : over) {
    const auto name = o.substr(0, o.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(o);
  }
  return env;
}

bool iconic(Display* d, Window w) {
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return false;
  }
  const bool result = count > 0 && reinterpret_cast<const long*>(data)[0] == IconicState;
  XFree(data);
  return result;
}

bool has_property(Display* d, Window w, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) != Success) {
    return false;
  }
  if (data != nullptr) XFree(data);
  return type != 0;
}

// A window that vanished between the listing and a query is a BadWindow
// error: ignored, as the listing goes on.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The code points of UTF-8 text (a byte that begins no character stands for itself).
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
    out.push_back(c);
    i += length;
  }
  return out;
}

// Gives every letter of `text` that the keyboard map lacks a key of its own,
// for good, on keys that have no symbol (one such key stays free).
void bind_missing_letters(Display* d, std::string_view text) {
  int min = 0;
  int max = 0;
  XDisplayKeycodes(d, &min, &max);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  if (map == nullptr) return;
  std::vector<KeySym> present(map, map + static_cast<std::ptrdiff_t>(max - min + 1) * per);
  XFree(map);
  std::vector<int> free;
  for (int k = min; k <= max; ++k) {
    const auto first = present.begin() + static_cast<std::ptrdiff_t>(k - min) * per;
    if (std::all_of(first, first + per, [](KeySym s) { return s == NoSymbol; })) free.push_back(k);
  }
  std::size_t used = 0;
  for (const char32_t c : code_points(text)) {
    // Latin-1 keysyms are the code points; others are 0x1000000 + the code point.
    KeySym sym = c < 0x100 ? c : 0x1000000 + c;
    if (c < 0x80 || std::ranges::find(present, sym) != present.end() || used + 1 >= free.size()) continue;
    XChangeKeyboardMapping(d, free[used++], 1, &sym, 1);
    present.push_back(sym);
  }
  XSync(d, False);
}

}  // namespace

// ---- Child ------------------------------------------------------------------

std::expected<Child, std::string> Child::start(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env,
                                               const std::filesystem::path& output) {
  if (argv.empty()) return std::unexpected("no program");
  std::vector<char*> args;
  std::vector<std::string> argv_store = argv;
  for (auto& a : argv_store) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_store = env;
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(rc));
  return Child(pid);
}

Child::Child(Child&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}

Child::~Child() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  ::waitpid(m_pid, nullptr, 0);
}

std::optional<int> Child::wait_exit(std::chrono::milliseconds limit) {
  if (m_pid <= 0) return std::nullopt;
  std::optional<int> code;
  wait_until(
      [&] {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
        m_pid = -1;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit);
  return code;
}

int Child::stop(std::chrono::milliseconds limit) {
  if (m_pid <= 0) return -1;
  ::kill(m_pid, SIGTERM);
  if (auto code = wait_exit(limit)) return *code;
  ::kill(m_pid, SIGKILL);
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  m_pid = -1;
  return 128 + SIGKILL;
}

// ---- Desktop ----------------------------------------------------------------

bool ShownWindow::has_state(std::string_view name) const {
  return std::find(net_wm_state.begin(), net_wm_state.end(), name) != net_wm_state.end();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

struct Desktop::Connection {
  Display* display = nullptr;
  Window clock = None;  // an unmapped window whose property changes tell the server's time
  // The storage of the windows whose last frame is kept, and its size.
  struct Kept {
    Pixmap pixmap = None;
    int width = 0;
    int height = 0;
  };
  std::map<unsigned long, Kept> kept;

  // The server's time now: the time of a property change on `clock`.
  Time server_time() {
    if (clock == None) {
      clock = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
      XSelectInput(display, clock, PropertyChangeMask);
    }
    const Atom tick = XInternAtom(display, "QH_TESTKIT_CLOCK", False);
    XChangeProperty(display, clock, tick, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent e;
    XWindowEvent(display, clock, PropertyChangeMask, &e);
    return e.xproperty.time;
  }

  ~Connection() {
    if (display == nullptr) return;
    for (const auto& [window, k] : kept) XFreePixmap(display, k.pixmap);
    XCloseDisplay(display);
  }
};

std::expected<Desktop, std::string> Desktop::start(std::string_view screen, WindowManager manager) {
  // openbox, as most tests have it; icewm, which hands the keyboard to a
  // clicked window even under a dialog that belongs to it.
  const char* window_manager = manager == WindowManager::Icewm ? kIcewm : kWindowManager;
  for (const char* program : {window_manager, kXdotool}) {
    if (!std::filesystem::exists(program)) {
      return std::unexpected(std::string(program) + " is not installed (scripts/setup installs it)");
    }
  }
  auto server = Xvfb::start(screen);
  if (!server) return std::unexpected(server.error());
  int width = 0;
  int height = 0;
  if (std::sscanf(std::string(screen).c_str(), "%dx%d", &width, &height) != 2) {
    return std::unexpected("not a screen: " + std::string(screen));
  }
  Desktop desktop(std::move(*server), width, height);
  std::string dir = (std::filesystem::temp_directory_path() / "qh-desktop-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
  desktop.m_dir = dir;
  desktop.m_x = std::make_unique<Connection>();
  desktop.m_x->display = XOpenDisplay(desktop.display().c_str());
  if (desktop.m_x->display == nullptr) return std::unexpected("cannot open display " + desktop.display());
  XSetErrorHandler(ignore_errors);

  // openbox logs to its standard error; kept beside nothing, it is dropped.
  std::vector<std::string> wm_argv{window_manager};
  if (manager == WindowManager::Openbox) wm_argv.emplace_back("--sm-disable");
  auto wm = Child::start(wm_argv, desktop.environment(), "/dev/null");
  if (!wm) return std::unexpected(wm.error());
  desktop.m_window_manager.emplace(std::move(*wm));
  Display* d = desktop.m_x->display;
  // Ready once it names itself on the root window (EWMH).
  if (!wait_until([&] { return has_property(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK"); }, 30s)) {
    return std::unexpected(std::string(window_manager) + " did not take the screen within 30 s");
  }
  return desktop;
}

Desktop::Desktop(Xvfb xvfb, int width, int height) : m_xvfb(std::move(xvfb)), m_width(width), m_height(height) {}

Desktop::Desktop(Desktop&& other) noexcept
    : m_xvfb(std::move(other.m_xvfb)),
      m_dir(std::exchange(other.m_dir, {})),
      m_width(other.m_width),
      m_height(other.m_height),
      m_window_manager(std::move(other.m_window_manager)),
      m_x(std::move(other.m_x)) {
  other.m_window_manager.reset();
}

Desktop::~Desktop() {
  m_x.reset();
  if (m_window_manager) m_window_manager->stop();
  std::error_code ec;
  if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
}

std::vector<std::string> Desktop::environment() const {
  std::vector<std::string> env = {m_xvfb.display_variable(), "LIBGL_ALWAYS_SOFTWARE=1", "SDL_VIDEODRIVER=x11"};
  for (const char* keep : {"PATH", "HOME"})
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  return env;
}

namespace {

// The window as the window manager holds it; none once it is gone.
std::optional<ShownWindow> shown_window(Display* d, Window c, std::string instance) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, c, &a) == 0) return std::nullopt;
  ShownWindow info{.id = c, .instance = std::move(instance), .width = a.width, .height = a.height,
                   .viewable = a.map_state == IsViewable, .iconic = iconic(d, c),
                   .net_wm_state = atom_names(d, c, "_NET_WM_STATE")};
  Window child = 0;
  XTranslateCoordinates(d, c, DefaultRootWindow(d), 0, 0, &info.x, &info.y, &child);
  return info;
}

// The window's title: _NET_WM_NAME (UTF-8), else WM_NAME.
std::string title_of(Display* d, Window w) {
  std::string title;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  if (!title.empty()) return title;
  char* name = nullptr;
  if (XFetchName(d, w, &name) != 0 && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Walks the windows below the root: `visit` sees each with its WM_CLASS
// instance (none without a class) and tells whether to look below it.
void walk(Display* d, const std::function<bool(Window, const std::optional<std::string>&)>& visit) {
  std::vector<Window> pending{DefaultRootWindow(d)};
  while (!pending.empty()) {
    const Window w = pending.back();
    pending.pop_back();
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) continue;
    for (unsigned int i = 0; i < n; ++i) {
      const Window c = children[i];
      std::optional<std::string> instance;
      XClassHint hint{};
      if (XGetClassHint(d, c, &hint) != 0) {
        instance = hint.res_name != nullptr ? hint.res_name : "";
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
      }
      if (visit(c, instance)) pending.push_back(c);
    }
    if (children != nullptr) XFree(children);
  }
}

}  // namespace

std::vector<ShownWindow> Desktop::windows_without_class(std::string_view title) const {
  std::vector<ShownWindow> out;
  Display* d = m_x->display;
  // Clients sit below the manager's frames; a program's client is not searched below.
  walk(d, [&](Window c, const std::optional<std::string>& instance) {
    if (instance) return false;
    if (title_of(d, c) != title) return true;
    if (auto info = shown_window(d, c, "")) out.push_back(std::move(*info));
    return false;
  });
  return out;
}

std::vector<ShownWindow> Desktop::windows(std::string_view instance) const {
  std::vector<ShownWindow> out;
  Display* d = m_x->display;
  // Clients sit below the manager's frames: the whole tree is searched.
  walk(d, [&](Window c, const std::optional<std::string>& name) {
    if (!name) return true;
    if (*name != instance) return false;
    if (auto info = shown_window(d, c, *name)) out.push_back(std::move(*info));
    return false;
  });
  return out;
}

std::optional<ShownWindow> Desktop::wait_for_window(std::string_view instance,
                                                    const std::function<bool(const ShownWindow&)>& match,
                                                    std::chrono::milliseconds limit) const {
  std::optional<ShownWindow> found;
  wait_until(
      [&] {
        for (auto& w : windows(instance)) {
          if (match(w)) {
            found = std::move(w);
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

std::optional<ShownWindow> Desktop::window(unsigned long id) const {
  Display* d = m_x->display;
  XClassHint hint{};
  if (XGetClassHint(d, id, &hint) == 0) return shown_window(d, id, "");  // no class: SDL's box
  const std::string instance = hint.res_name != nullptr ? hint.res_name : "";
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  for (auto& w : windows(instance))
    if (w.id == id) return std::move(w);
  return std::nullopt;
}

std::expected<void, std::string> Desktop::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{kXdotool};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto out = m_dir / "xdotool.out";
  auto child = Child::start(argv, with(this_environment(), environment()), out);
  if (!child) return std::unexpected(child.error());
  const auto code = child->wait_exit(20s);
  std::string text = qh_testkit::file_text(out);
  std::error_code ec;
  std::filesystem::remove(out, ec);
  if (code == std::optional<int>(0)) return {};
  std::string what = "xdotool";
  for (const auto& a : args) what += " " + a;
  return std::unexpected(what + (code ? " ended with " + std::to_string(*code) : " did not end within 20 s") + ": " +
                         text);
}

std::expected<void, std::string> Desktop::move_pointer(int x, int y) const {
  return xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
}
std::expected<void, std::string> Desktop::click(int button) const { return xdotool({"click", std::to_string(button)}); }
std::expected<void, std::string> Desktop::press(int button) const {
  return xdotool({"mousedown", std::to_string(button)});
}
std::expected<void, std::string> Desktop::release(int button) const {
  return xdotool({"mouseup", std::to_string(button)});
}
std::expected<void, std::string> Desktop::drag(int from_x, int from_y, int to_x, int to_y, int button) const {
  // One xdotool run, so that nothing comes between the press and the release;
  // the pointer passes half way first, as a hand would.
  const std::string b = std::to_string(button);
  return xdotool({"mousemove", "--sync", std::to_string(from_x), std::to_string(from_y), "mousedown", b, "mousemove",
                  "--sync", std::to_string((from_x + to_x) / 2), std::to_string((from_y + to_y) / 2), "mousemove",
                  "--sync", std::to_string(to_x), std::to_string(to_y), "mouseup", b});
}
std::expected<void, std::string> Desktop::key(std::string_view keys) const {
  return xdotool({"key", std::string(keys)});
}
std::expected<void, std::string> Desktop::type(std::string_view text) const {
  // xdotool would lend a letter outside the keyboard map a spare key only
  // while it types it: a client that reads the map after the loan ended (a
  // busy machine) takes that key for nothing, and the letter is lost.
  bind_missing_letters(m_x->display, text);
  return xdotool({"type", "--delay", "40", "--", std::string(text)});
}
std::expected<void, std::string> Desktop::resize(unsigned long window, int width, int height) const {
  return xdotool({"windowsize", std::to_string(window), std::to_string(width), std::to_string(height)});
}
std::expected<void, std::string> Desktop::minimize(unsigned long window) const {
  return xdotool({"windowminimize", "--sync", std::to_string(window)});
}
std::expected<void, std::string> Desktop::activate(unsigned long window) const {
  return xdotool({"windowactivate", "--sync", std::to_string(window)});
}

std::expected<void, std::string> Desktop::close_request(unsigned long window) const {
  Display* d = m_x->display;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  if (XSendEvent(d, window, False, NoEventMask, &e) == 0) return std::unexpected("cannot send WM_DELETE_WINDOW");
  XSync(d, False);
  return {};
}

bool Desktop::keyboard_grabbed() const {
  // Asked without ever taking the keyboard: a window manager whose grab met
  // the probe's would fail it, and openbox then drops the move it was
  // starting. A grab timed in the future is refused as GrabInvalidTime, but
  // the server looks first whether another client holds the keyboard.
  Display* d = m_x->display;
  const Time future = (m_x->server_time() + (1UL << 30)) & 0xFFFFFFFFUL;
  const int result = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, future);
  if (result == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
  XSync(d, False);
  return result == AlreadyGrabbed;
}

void Desktop::set_resources(std::string_view resources) const {
  Display* d = m_x->display;
  XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
  XSync(d, False);
}

std::expected<Picture, std::string> Desktop::capture(unsigned long window) const {
  XWindowAttributes a{};
  Display* d = m_x->display;
  if (XGetWindowAttributes(d, window, &a) == 0) return std::unexpected("no window " + std::to_string(window));
  if (a.map_state != IsViewable) return std::unexpected("window " + std::to_string(window) + " is not shown");
  auto rgba = detail::window_pixels(d, window, a.width, a.height, 4);
  if (!rgba) return std::unexpected("cannot read the pixels of window " + std::to_string(window));
  return Picture{a.width, a.height, std::move(*rgba)};
}

std::expected<void, std::string> Desktop::keep_last_frame(unsigned long window) {
  Display* d = m_x->display;
  int event = 0, error = 0, major = 0, minor = 2;
  if (!XCompositeQueryExtension(d, &event, &error) || XCompositeQueryVersion(d, &major, &minor) == 0 ||
      (major == 0 && minor < 2)) {
    return std::unexpected("the X server has no Composite extension 0.2 or later");
  }
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, window, &a) == 0 || a.map_state != IsViewable)
    return std::unexpected("window " + std::to_string(window) + " is not shown");
  // Drawn apart and put on screen by the server itself; the storage named
  // here stays this connection's when the window goes.
  XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
  const Pixmap pixmap = XCompositeNameWindowPixmap(d, window);
  XSync(d, False);
  Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (XGetGeometry(d, pixmap, &root, &x, &y, &width, &height, &border, &depth) == 0) {
    return std::unexpected("window " + std::to_string(window) + " is not drawn apart");
  }
  if (auto old = m_x->kept.find(window); old != m_x->kept.end()) XFreePixmap(d, old->second.pixmap);
  m_x->kept[window] = {pixmap, static_cast<int>(width), static_cast<int>(height)};
  return {};
}

std::expected<Picture, std::string> Desktop::last_frame(unsigned long window) const {
  const auto k = m_x->kept.find(window);
  if (k == m_x->kept.end()) return std::unexpected("window " + std::to_string(window) + " is not kept");
  auto rgba = detail::window_pixels(m_x->display, k->second.pixmap, k->second.width, k->second.height, 4);
  if (!rgba) return std::unexpected("cannot read the last frame of window " + std::to_string(window));
  return Picture{k->second.width, k->second.height, std::move(*rgba)};
}

std::expected<Picture, std::string> Desktop::steady_capture(unsigned long window,
                                                            std::chrono::milliseconds limit) const {
  // Settled: the same picture for 400 ms (four captures in a row), and not
  // one colour all over, which is a window whose first frame has not come.
  std::expected<Picture, std::string> last = capture(window);
  if (!last) return last;
  int same = 0;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    auto next = capture(window);
    if (!next) return next;
    same = *next == *last && !next->one_colour() ? same + 1 : 0;
    last = std::move(next);
    if (same == 4) return last;
  }
  return std::unexpected("window " + std::to_string(window) + " still changed after " +
                         std::to_string(limit.count()) + " ms");
}

}  // namespace qh_testkit
