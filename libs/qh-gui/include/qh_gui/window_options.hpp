// How a window opens: bounds, title bar, kind and behaviour.
//
//   qh_gui::WindowOptions splash{
//       .bounds = qh_gui::WindowBounds::centered({400, 500}),
//       .titlebar = std::nullopt,              // no title bar at all
//       .kind = qh_gui::WindowKind::PopUp,     // on top, no taskbar entry, no frame
//       .movable = false, .resizable = false, .minimizable = false};
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qh_gui/geometry.hpp"

namespace qh_gui {

using WindowId = std::uint64_t;

// Where a window opens: explicit bounds, or a size centred on the primary
// display. Logical pixels, screen coordinates.
class WindowBounds {
 public:
  [[nodiscard]] static WindowBounds centered(Size size) { return WindowBounds(std::nullopt, size); }
  [[nodiscard]] static WindowBounds at(Bounds b) { return WindowBounds(b.origin(), b.size()); }

  [[nodiscard]] Bounds resolve(const Bounds& display) const {
    if (m_origin) return Bounds{m_origin->x, m_origin->y, m_size.width, m_size.height};
    return Bounds::centered_in(display, m_size);
  }
  [[nodiscard]] bool is_centered() const { return !m_origin; }
  [[nodiscard]] Size size() const { return m_size; }

 private:
  WindowBounds(std::optional<Point> origin, Size size) : m_origin(origin), m_size(size) {}
  std::optional<Point> m_origin;
  Size m_size;
};

// A title bar. `appears_transparent`: the system draws none and the interface
// draws its own, with drag regions (Window::set_drag_regions) that move the
// window. Otherwise the system frame and title bar are kept.
struct TitlebarOptions {
  std::string title;
  bool appears_transparent = false;
};

enum class WindowKind : std::uint8_t {
  Normal,
  PopUp,  // always on top, no taskbar entry, no system frame
};

enum class WindowBackground : std::uint8_t {
  Opaque,  // no transparency, no system backdrop
  Transparent,
};

// A window's icon for the desktop (the taskbar, the window switcher):
// straight-alpha RGBA8 pixels, rows top first, `width` × `height`.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct WindowOptions {
  WindowBounds bounds = WindowBounds::centered({800, 600});
  std::optional<Size> min_size{};
  // None: no title bar and no system frame.
  std::optional<TitlebarOptions> titlebar = TitlebarOptions{};
  WindowKind kind = WindowKind::Normal;
  bool movable = true;
  bool resizable = true;
  bool minimizable = true;
  bool show = true;   // shown on opening
  // With `show`: shown once its first frame is drawn, not before, so that it
  // never shows an empty (black) window while that frame is being made.
  bool show_with_first_frame = false;
  bool focus = true;  // focused on opening
  WindowBackground background = WindowBackground::Opaque;
  // The application id the window carries (WM_CLASS on X11); none takes the
  // application's own (App::set_app_id).
  std::optional<std::string> app_id{};
  // Set as _NET_WM_ICON on X11; an icon whose pixels do not match its size
  // is left out.
  std::optional<WindowIcon> icon{};
};

// Answer of a close-request handler.
enum class CloseDecision : std::uint8_t { Close, Keep };

}  // namespace qh_gui
