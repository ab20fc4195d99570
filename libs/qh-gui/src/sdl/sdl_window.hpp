// One SDL window with its GL context and renderer.
#pragma once

#include <SDL.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qh_gui/gl_renderer.hpp"
#include "qh_gui/platform.hpp"
#include "qh_gui/scene.hpp"

namespace qh_gui::detail {

class SdlWindow final : public PlatformWindow {
 public:
  // Bounds in logical pixels; `scale` device pixels per logical pixel.
  [[nodiscard]] static std::expected<std::unique_ptr<SdlWindow>, WindowError> open(
      WindowId id, const WindowOptions& options, const Bounds& bounds, std::string_view app_id, float scale,
      const std::function<std::expected<std::unique_ptr<Renderer>, std::string>()>& make_renderer);
  ~SdlWindow() override;
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  [[nodiscard]] Bounds bounds() const override;
  [[nodiscard]] Size content_size() const override;
  [[nodiscard]] float scale_factor() const override;
  [[nodiscard]] bool is_visible() const override;
  [[nodiscard]] bool is_minimized() const override;
  void show() override;
  void hide() override;
  void minimize() override;
  void restore() override;
  void raise() override;
  void set_always_on_top(bool on_top) override;
  void set_title(std::string_view title) override;
  void set_drag_regions(std::vector<Bounds> regions) override;
  void present(const Scene& scene) override;
  void settle() override;
  void show_again() override;
  void set_cursor(Cursor cursor) override;
  void set_mouse_capture(bool captured) override;
  void set_text_input(bool active, Bounds area) override;
  [[nodiscard]] std::optional<std::uint64_t> x11_window_id() const override;

  // The window's pixels on screen were lost (exposed, resized): the next
  // frame is shown whole.
  void lost_contents() { m_show_whole = true; }

  [[nodiscard]] WindowId id() const { return m_id; }
  [[nodiscard]] Uint32 sdl_id() const { return SDL_GetWindowID(m_window); }

 private:
  SdlWindow(WindowId id, SDL_Window* window, float scale) : m_id(id), m_window(window), m_scale(scale) {}
  static SDL_HitTestResult hit_test(SDL_Window* window, const SDL_Point* area, void* data);

  WindowId m_id;
  SDL_Window* m_window;
  SDL_GLContext m_context = nullptr;
  float m_scale;
  std::unique_ptr<Renderer> m_renderer;
  // Set when frames are shown by copying the changed parts of the back
  // buffer to the window (see present()).
  GlRenderer* m_partial = nullptr;
  bool m_show_whole = true;
  // The drawable's device size when the last frame was shown.
  int m_presented_width = -1;
  int m_presented_height = -1;
  std::vector<Bounds> m_drag_regions;
  SDL_Cursor* m_cursors[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Sets the window's X11 WM_CLASS (instance and class) to `app_id`; nothing on
// other video drivers.
void set_window_class(SDL_Window* window, const std::string& app_id);

// The X resource database string of the display in DISPLAY (Xft.dpi and
// the like); empty without one.
[[nodiscard]] std::string x_resources();

}  // namespace qh_gui::detail
