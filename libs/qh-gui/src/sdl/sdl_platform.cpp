// The SDL2 platform: SDL video, the event loop's waiting and dispatch, wake-ups
// from other threads through an SDL user event.
#include "qh_gui/sdl_platform.hpp"
#include "qh_gui/gl_renderer.hpp"
#include "../forwarding_window.hpp"

#include <SDL.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "desktop_motion.hpp"
#include "qh_base/ascii.hpp"
#include "qh_base/try.hpp"
#include "qh_base/utf8.hpp"
#include "qh_gui/desktop_scale.hpp"
#include "sdl_window.hpp"

namespace qh_gui {

namespace {

// Shared with the wakers other threads hold, so that a late wake after the
// platform has gone does nothing.
struct WakeState {
  std::mutex mutex;
  bool alive = true;
  Uint32 event_type = 0;
  std::atomic<bool> pending = false;
};

// GDK_SCALE, else Xft.dpi from the display's resources (desktop_scale.hpp).
float scale_from_environment() { return desktop_scale(std::getenv("GDK_SCALE"), detail::x_resources()); }

// The video drivers that put windows on a desktop. Where no desktop answers,
// SDL takes the next one it has (offscreen, the console's KMSDRM, dummy),
// which shows no window: only a program that names such a driver in
// SDL_VIDEODRIVER gets it.
bool shows_desktop_windows(std::string_view driver) { return driver == "x11" || driver == "wayland"; }

// Why no desktop answered, from the variables that name one.
std::string no_display_error(std::string_view driver) {
  const auto named = [](const char* variable) -> std::string {
    const char* value = std::getenv(variable);
    return value != nullptr ? value : "";
  };
  const std::string x11 = named("DISPLAY");
  const std::string wayland = named("WAYLAND_DISPLAY");
  std::string why;
  if (x11.empty() && wayland.empty()) {
    why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
  } else {
    if (!x11.empty()) why = "the X server that DISPLAY names (" + x11 + ")";
    if (!wayland.empty())
      why += (why.empty() ? "" : " and ") + std::string("the Wayland compositor that WAYLAND_DISPLAY names (") +
             wayland + ")";
    why += " cannot be reached";
  }
  return "no display to show a window on: " + why + " (SDL's video driver would be '" + std::string(driver) +
         "', which shows no window)";
}

class SdlPlatform;


class SdlPlatform final : public Platform {
 public:
  SdlPlatform(SdlPlatformOptions options, Uint32 wake_type)
      : m_options(std::move(options)),
        m_scale(m_options.scale.value_or(scale_from_environment())),
        m_pool(m_options.background_threads) {
    m_wake->event_type = wake_type;
  }

  ~SdlPlatform() override {
    {
      std::lock_guard lock(m_wake->mutex);
      m_wake->alive = false;
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    SDL_Quit();
  }

  [[nodiscard]] Instant now() const override { return Clock::now(); }

  [[nodiscard]] std::expected<std::unique_ptr<PlatformWindow>, WindowError> open_window(
      WindowId id, const WindowOptions& options, const Bounds& bounds, std::string_view app_id) override {
    std::function<std::expected<std::unique_ptr<Renderer>, std::string>()> make;
    if (m_options.make_renderer) {
      make = [custom = m_options.make_renderer]() -> std::expected<std::unique_ptr<Renderer>, std::string> {
        return custom();
      };
    } else {
      make = [glyphs = m_options.glyphs]() -> std::expected<std::unique_ptr<Renderer>, std::string> {
        auto gl = QH_TRY(GlRenderer::create(glyphs));
        return std::unique_ptr<Renderer>(std::move(gl));
      };
    }
    auto w = QH_TRY(detail::SdlWindow::open(id, options, bounds, app_id, m_scale, make));
    // Events are routed to the window by its SDL id until the window is gone.
    const Uint32 sdl_id = w->sdl_id();
    m_routes[sdl_id] = w.get();
    return std::make_unique<detail::ForwardingWindow<detail::SdlWindow>>(
        std::move(w), [this, sdl_id] { m_routes.erase(sdl_id); });
  }

  void set_glyph_rasterizer(std::shared_ptr<GlyphRasterizer> glyphs) override { m_options.glyphs = std::move(glyphs); }

  [[nodiscard]] Bounds primary_display_bounds() const override {
    SDL_Rect r{0, 0, 1920, 1080};
    (void)SDL_GetDisplayBounds(0, &r);
    return Bounds{static_cast<float>(r.x) / m_scale, static_cast<float>(r.y) / m_scale,
                  static_cast<float>(r.w) / m_scale, static_cast<float>(r.h) / m_scale};
  }

  [[nodiscard]] float display_scale() const override { return m_scale; }

  [[nodiscard]] bool prefers_reduced_motion() const override { return detail::desktop_prefers_reduced_motion(); }

  void set_app_identity(std::string_view, std::string_view name) override {
    SDL_SetHint(SDL_HINT_APP_NAME, std::string(name).c_str());
  }

  void hide_app() override {
    for (auto& [sdl_id, window] : m_routes) {
      if (SDL_Window* w = SDL_GetWindowFromID(sdl_id)) SDL_HideWindow(w);
    }
  }

  [[nodiscard]] BackgroundExecutor& background() override { return m_pool; }

  [[nodiscard]] std::function<void()> waker() override {
    return [wake = m_wake] {
      if (wake->pending.exchange(true)) return;  // one wake event in flight is enough
      std::lock_guard lock(wake->mutex);
      if (!wake->alive) return;
      SDL_Event e{};
      e.type = wake->event_type;
      SDL_PushEvent(&e);
    };
  }

  bool pump_events(PlatformEvents& sink) override {
    bool any = false;
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
      dispatch(e, sink);
      any = true;
    }
    return any;
  }

  void wait_events(std::optional<Instant> deadline, PlatformEvents& sink) override {
    int timeout_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now()).count();
      if (left <= 0) return;
      timeout_ms = static_cast<int>(std::min<long long>(left, 24LL * 3600 * 1000));
    }
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, timeout_ms) != 0) {
      dispatch(e, sink);
      (void)pump_events(sink);
    }
  }

 private:
  void dispatch(const SDL_Event& e, PlatformEvents& sink) {
    if (e.type == m_wake->event_type) {
      m_wake->pending.store(false);
      return;
    }
    if (e.type != SDL_WINDOWEVENT) {
      dispatch_input(e, sink);
      return;
    }
    auto it = m_routes.find(e.window.windowID);
    if (it == m_routes.end()) return;
    detail::SdlWindow& window = *it->second;
    const WindowId id = window.id();
    switch (e.window.event) {
      case SDL_WINDOWEVENT_CLOSE:
        sink.window_close_requested(id);
        break;
      case SDL_WINDOWEVENT_LEAVE:
        if ((SDL_GetMouseState(nullptr, nullptr) & (SDL_BUTTON_LMASK | SDL_BUTTON_RMASK | SDL_BUTTON_MMASK)) == 0)
          sink.window_input(id, MouseExitEvent{});
        break;
      case SDL_WINDOWEVENT_EXPOSED:
        window.show_again();
        sink.window_exposed(id);
        break;
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        window.lost_contents();
        sink.window_state_changed(id);
        sink.window_exposed(id);
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
      case SDL_WINDOWEVENT_FOCUS_LOST:
        sink.window_activation_changed(id, e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED);
        break;
      case SDL_WINDOWEVENT_SHOWN:
      case SDL_WINDOWEVENT_HIDDEN:
      case SDL_WINDOWEVENT_MINIMIZED:
      case SDL_WINDOWEVENT_MAXIMIZED:
      case SDL_WINDOWEVENT_RESTORED:
      case SDL_WINDOWEVENT_MOVED:
        sink.window_state_changed(id);
        break;
      default:
        break;
    }
  }

  [[nodiscard]] Point logical(int x, int y) const {
    return {static_cast<float>(x) / m_scale, static_cast<float>(y) / m_scale};
  }

  static Modifiers modifiers(Uint16 mod) {
    return Modifiers{.shift = (mod & KMOD_SHIFT) != 0,
                     .control = (mod & KMOD_CTRL) != 0,
                     .alt = (mod & KMOD_ALT) != 0,
                     .super = (mod & KMOD_GUI) != 0};
  }

  static std::optional<MouseButton> button(Uint8 b) {
    switch (b) {
      case SDL_BUTTON_LEFT: return MouseButton::Left;
      case SDL_BUTTON_RIGHT: return MouseButton::Right;
      case SDL_BUTTON_MIDDLE: return MouseButton::Middle;
      default: return std::nullopt;
    }
  }

  // Lower-case key names: "escape", "enter", "left", "a", "pageup".
  static std::string key_name(SDL_Keycode k) { return clean_key_name(SDL_GetKeyName(k)); }

  // The physical key's name as on a US layout, whatever the layout: shortcuts
  // use it when the layout's symbol is not Latin.
  static std::string physical_key_name(SDL_Scancode code) { return clean_key_name(SDL_GetScancodeName(code)); }

  static std::string clean_key_name(const char* raw) {
    std::string name;
    for (char c : std::string_view(raw))
      if (c != ' ') name.push_back(qh_base::ascii_lower(c));
    if (name == "return" || name == "keypadenter") return "enter";
    return name;
  }

  void dispatch_input(const SDL_Event& e, PlatformEvents& sink) {
    auto route = [this](Uint32 sdl_id) -> std::optional<WindowId> {
      auto it = m_routes.find(sdl_id);
      if (it == m_routes.end()) return std::nullopt;
      return it->second->id();
    };
    switch (e.type) {
      case SDL_MOUSEMOTION:
        if (auto id = route(e.motion.windowID)) {
          MouseButtons pressed = 0;
          if ((e.motion.state & SDL_BUTTON_LMASK) != 0) pressed |= button_bit(MouseButton::Left);
          if ((e.motion.state & SDL_BUTTON_RMASK) != 0) pressed |= button_bit(MouseButton::Right);
          if ((e.motion.state & SDL_BUTTON_MMASK) != 0) pressed |= button_bit(MouseButton::Middle);
          sink.window_input(*id, MouseMoveEvent{.position = logical(e.motion.x, e.motion.y), .pressed = pressed,
                                                .modifiers = modifiers(static_cast<Uint16>(SDL_GetModState()))});
        }
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (auto id = route(e.button.windowID)) {
          auto b = button(e.button.button);
          if (!b) break;
          const Modifiers mods = modifiers(static_cast<Uint16>(SDL_GetModState()));
          if (e.type == SDL_MOUSEBUTTONDOWN)
            sink.window_input(*id, MouseDownEvent{.position = logical(e.button.x, e.button.y), .button = *b,
                                                  .click_count = e.button.clicks, .modifiers = mods});
          else
            sink.window_input(*id, MouseUpEvent{.position = logical(e.button.x, e.button.y), .button = *b,
                                                .modifiers = mods});
        }
        break;
      case SDL_MOUSEWHEEL:
        if (auto id = route(e.wheel.windowID)) {
          float dx = e.wheel.preciseX, dy = e.wheel.preciseY;
          if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dx = -dx, dy = -dy;
          // SDL's positive y is away from the user: towards the content's start.
          sink.window_input(*id, WheelEvent{.position = logical(e.wheel.mouseX, e.wheel.mouseY), .delta = {dx, -dy},
                                            .unit = ScrollUnit::Line,
                                            .modifiers = modifiers(static_cast<Uint16>(SDL_GetModState()))});
        }
        break;
      case SDL_KEYDOWN:
        if (auto id = route(e.key.windowID))
          sink.window_input(*id, KeyDownEvent{.key = key_name(e.key.keysym.sym), .modifiers = modifiers(e.key.keysym.mod),
                                              .is_repeat = e.key.repeat != 0,
                                              .code = physical_key_name(e.key.keysym.scancode)});
        break;
      case SDL_KEYUP:
        if (auto id = route(e.key.windowID))
          sink.window_input(*id, KeyUpEvent{.key = key_name(e.key.keysym.sym), .modifiers = modifiers(e.key.keysym.mod),
                                            .code = physical_key_name(e.key.keysym.scancode)});
        break;
      case SDL_TEXTINPUT:
        if (auto id = route(e.text.windowID)) sink.window_input(*id, TextInputEvent{.text = e.text.text});
        break;
      case SDL_TEXTEDITING:
        if (auto id = route(e.edit.windowID)) {
          // The cursor as a byte index into the composition (SDL counts characters).
          std::string text = e.edit.text;
          int chars = e.edit.start;
          std::size_t at = 0;
          for (; at < text.size() && chars > 0; --chars) at = qh_base::next_char(text, at);
          sink.window_input(*id, TextEditingEvent{.text = std::move(text), .cursor = static_cast<int>(at)});
        }
        break;
      default:
        break;
    }
  }

  SdlPlatformOptions m_options;
  float m_scale;
  ThreadPool m_pool;
  std::shared_ptr<WakeState> m_wake = std::make_shared<WakeState>();
  // Events go to the open windows by their SDL ids.
  std::map<Uint32, detail::SdlWindow*> m_routes;
};

}  // namespace

std::expected<std::unique_ptr<Platform>, std::string> make_sdl_platform(SdlPlatformOptions options) {
  // Signals and the last window's close belong to the application.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // The click that brings a window forward is a click too, as in any desktop
  // program. SDL otherwise drops a press that it reads within 10 ms of the
  // window gaining the focus: every click on a window the manager focuses
  // on that click, and any click read together with a focus change that
  // waited behind a slow frame.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
#ifdef __GLIBC__
  // A software renderer's buffers and textures are blocks of up to megabytes
  // from malloc. glibc raises the size from which it maps blocks apart each
  // time such a block is freed (a closed window's), and the next ones then
  // come from the heap, where the space they leave stays resident between
  // smaller blocks. A fixed size keeps large blocks mapped apart, given back
  // whole when freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return std::unexpected(std::string(SDL_GetError()));
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);  // SDL_VIDEODRIVER
  const char* driver = SDL_GetCurrentVideoDriver();
  if ((asked == nullptr || *asked == '\0') && !shows_desktop_windows(driver != nullptr ? driver : "")) {
    std::string error = no_display_error(driver != nullptr ? driver : "");
    SDL_Quit();
    return std::unexpected(error);
  }
  const Uint32 wake_type = SDL_RegisterEvents(1);
  if (wake_type == static_cast<Uint32>(-1)) {
    std::string error = SDL_GetError();
    SDL_Quit();
    return std::unexpected(error);
  }
  return std::make_unique<SdlPlatform>(std::move(options), wake_type);
}

}  // namespace qh_gui
