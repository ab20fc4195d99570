// The SDL2 platform: SDL video, the event loop's waiting and dispatch, wake-ups
// from other threads through an SDL user event.
#include "qh_gui/sdl_platform.hpp"
#include "qh_gui/gl_renderer.hpp"
#include "plain_renderer.hpp"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "desktop_motion.hpp"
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

float scale_from_environment() {
  const char* gdk = std::getenv("GDK_SCALE");
  if (gdk == nullptr) return 1.0f;
  char* end = nullptr;
  const long v = std::strtol(gdk, &end, 10);
  if (end == gdk || *end != '\0' || v < 1 || v > 8) return 1.0f;
  return static_cast<float>(v);
}

class SdlPlatform;

// The platform side of a window that unregisters itself from the event map.
class RegisteredWindow final : public PlatformWindow {
 public:
  RegisteredWindow(std::unique_ptr<detail::SdlWindow> w, std::map<Uint32, WindowId>& routes)
      : m_window(std::move(w)), m_routes(routes), m_sdl_id(m_window->sdl_id()) {
    m_routes[m_sdl_id] = m_window->id();
  }
  ~RegisteredWindow() override { m_routes.erase(m_sdl_id); }
  [[nodiscard]] Bounds bounds() const override { return m_window->bounds(); }
  [[nodiscard]] Size content_size() const override { return m_window->content_size(); }
  [[nodiscard]] float scale_factor() const override { return m_window->scale_factor(); }
  [[nodiscard]] bool is_visible() const override { return m_window->is_visible(); }
  [[nodiscard]] bool is_minimized() const override { return m_window->is_minimized(); }
  void show() override { m_window->show(); }
  void hide() override { m_window->hide(); }
  void minimize() override { m_window->minimize(); }
  void restore() override { m_window->restore(); }
  void raise() override { m_window->raise(); }
  void set_title(std::string_view t) override { m_window->set_title(t); }
  void set_drag_regions(std::vector<Bounds> r) override { m_window->set_drag_regions(std::move(r)); }
  void present(const Scene& s) override { m_window->present(s); }

 private:
  std::unique_ptr<detail::SdlWindow> m_window;
  std::map<Uint32, WindowId>& m_routes;
  Uint32 m_sdl_id;
};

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
    std::function<std::unique_ptr<Renderer>()> make = m_options.make_renderer;
    if (!make) {
      make = [glyphs = m_options.glyphs]() -> std::unique_ptr<Renderer> {
        if (auto gl = GlRenderer::create(glyphs)) return std::move(*gl);
        return detail::make_plain_renderer();
      };
    }
    auto w = detail::SdlWindow::open(id, options, bounds, app_id, m_scale, make);
    if (!w) return std::unexpected(w.error());
    return std::make_unique<RegisteredWindow>(std::move(*w), m_routes);
  }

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
    for (auto& [sdl_id, id] : m_routes) {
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
    if (e.type != SDL_WINDOWEVENT) return;
    auto it = m_routes.find(e.window.windowID);
    if (it == m_routes.end()) return;
    const WindowId id = it->second;
    switch (e.window.event) {
      case SDL_WINDOWEVENT_CLOSE:
        sink.window_close_requested(id);
        break;
      case SDL_WINDOWEVENT_EXPOSED:
        sink.window_exposed(id);
        break;
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        sink.window_state_changed(id);
        sink.window_exposed(id);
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

  SdlPlatformOptions m_options;
  float m_scale;
  ThreadPool m_pool;
  std::shared_ptr<WakeState> m_wake = std::make_shared<WakeState>();
  std::map<Uint32, WindowId> m_routes;
};

}  // namespace

std::expected<std::unique_ptr<Platform>, std::string> make_sdl_platform(SdlPlatformOptions options) {
  // Signals and the last window's close belong to the application.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return std::unexpected(std::string(SDL_GetError()));
  const Uint32 wake_type = SDL_RegisterEvents(1);
  if (wake_type == static_cast<Uint32>(-1)) {
    std::string error = SDL_GetError();
    SDL_Quit();
    return std::unexpected(error);
  }
  return std::make_unique<SdlPlatform>(std::move(options), wake_type);
}

}  // namespace qh_gui
