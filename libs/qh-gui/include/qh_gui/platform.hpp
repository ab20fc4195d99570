// The platform interface behind the application: windows, the event loop's
// waiting, the clock, the display and the background executor. The core calls
// only this; the SDL2 platform (sdl_platform.hpp) and the headless platform
// (headless.hpp) implement it. Every method runs on the main thread except
// Platform::waker()'s result and background().post, which any thread may call.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qh_gui/background.hpp"
#include "qh_gui/geometry.hpp"
#include "qh_gui/input.hpp"
#include "qh_gui/style.hpp"
#include "qh_gui/time.hpp"
#include "qh_gui/window_options.hpp"

namespace qh_gui {

class Scene;
class GlyphRasterizer;

enum class WindowErrorKind : std::uint8_t {
  NotFound,  // the window was removed
  Platform,  // the platform could not open or reach it
};

struct WindowError {
  WindowErrorKind kind = WindowErrorKind::NotFound;
  std::string detail;
  // "window not found", or the platform's message.
  [[nodiscard]] std::string to_string() const;
};

class PlatformWindow {
 public:
  virtual ~PlatformWindow() = default;

  // Outer position and size in logical pixels.
  [[nodiscard]] virtual Bounds bounds() const = 0;
  // Drawable area in logical pixels.
  [[nodiscard]] virtual Size content_size() const = 0;
  [[nodiscard]] virtual float scale_factor() const = 0;
  [[nodiscard]] virtual bool is_visible() const = 0;
  [[nodiscard]] virtual bool is_minimized() const = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
  virtual void restore() = 0;
  // Brings the window to the front and gives it the focus.
  virtual void raise() = 0;
  // Keeps the window above every other (a pop-up's place), or lets it stack
  // as a normal window does.
  virtual void set_always_on_top(bool on_top) = 0;
  virtual void set_title(std::string_view title) = 0;
  // Areas (logical pixels, window coordinates) that move the window when
  // dragged; only for movable windows without a system title bar.
  virtual void set_drag_regions(std::vector<Bounds> regions) = 0;

  // Draws one frame.
  virtual void present(const Scene& scene) = 0;
  // The window has drawn nothing for a while (kSettleAfter): what its
  // renderer keeps to make the next frames faster can go, to be made again
  // when it is needed.
  virtual void settle() {}
  // What the screen showed of the window was lost (a window over it went, or
  // the display exposed a part of it): the last frame shows again, whole, at
  // once where that costs no drawing (its pixels are still at hand); else
  // the next frame is shown whole.
  virtual void show_again() {}

  // The pointer's shape over the window.
  virtual void set_cursor(Cursor cursor) = 0;
  // Keeps mouse events coming while a button is held outside the window.
  virtual void set_mouse_capture(bool captured) = 0;
  // Text input (and the input method) on or off; `area` is where the caret
  // is, for placing the input method's window.
  virtual void set_text_input(bool active, Bounds area) = 0;

  // The X11 window id, for attaching another program's dialog to this
  // window; nothing on other systems and without a display.
  [[nodiscard]] virtual std::optional<std::uint64_t> x11_window_id() const { return std::nullopt; }
};

// What the platform reports to the application, on the main thread.
class PlatformEvents {
 public:
  virtual ~PlatformEvents() = default;
  virtual void window_close_requested(WindowId id) = 0;
  // Shown, hidden, minimised, restored, moved or resized.
  virtual void window_state_changed(WindowId id) = 0;
  // The window's surface must be drawn again.
  virtual void window_exposed(WindowId id) = 0;
  // Mouse, keyboard and text input for the window.
  virtual void window_input(WindowId id, const InputEvent& event) = 0;
  // The window gained (true) or lost the keyboard focus of the desktop.
  virtual void window_activation_changed(WindowId id, bool active) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  [[nodiscard]] virtual Instant now() const = 0;

  [[nodiscard]] virtual std::expected<std::unique_ptr<PlatformWindow>, WindowError> open_window(
      WindowId id, const WindowOptions& options, const Bounds& bounds, std::string_view app_id) = 0;

  [[nodiscard]] virtual Bounds primary_display_bounds() const = 0;
  [[nodiscard]] virtual float display_scale() const = 0;
  // The desktop's "reduce animations" setting.
  [[nodiscard]] virtual bool prefers_reduced_motion() const = 0;
  virtual void set_app_identity(std::string_view id, std::string_view name) = 0;
  // Hides every window of the application.
  virtual void hide_app() = 0;

  [[nodiscard]] virtual BackgroundExecutor& background() = 0;

  // Draws the glyph runs of the windows opened from now on (the
  // application's TextSystem; install_text_system in services.hpp sets it).
  virtual void set_glyph_rasterizer(std::shared_ptr<GlyphRasterizer> glyphs) = 0;

  // A thread-safe function that wakes wait_events.
  [[nodiscard]] virtual std::function<void()> waker() = 0;
  // Dispatches whatever events are pending without waiting; true when it did
  // any work (the headless platform also runs its background jobs here).
  virtual bool pump_events(PlatformEvents& sink) = 0;
  // Sleeps until an event, a wake or `deadline`, then dispatches the events.
  virtual void wait_events(std::optional<Instant> deadline, PlatformEvents& sink) = 0;
};

}  // namespace qh_gui
