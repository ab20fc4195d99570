// The SDL2 platform: real windows with an OpenGL context each, the event loop
// sleeping in SDL until an event, a timer deadline or a post from another
// thread (an SDL user event) wakes it, a background thread pool, the
// desktop's reduced-motion setting (GNOME's enable-animations, when that
// schema is installed) and the display scale.
//
//   auto platform = qh_gui::make_sdl_platform();
//   if (!platform) { log(platform.error()); return 1; }
//   qh_gui::App app(std::move(*platform));
//
// Checklist of what it implements: windows (bounds, minimum size, no title
// bar or an interface-drawn one with drag regions through SDL's hit test,
// pop-up kind, resizable, shown and focused on opening, application id as
// WM_CLASS on X11), hide/show/minimise/restore/raise, close requests, on-screen
// changes, expose → redraw, frames presented through a Renderer (the GL
// renderer by default) on the window's GL context. On Mesa's software
// renderers under X11 (GLX_MESA_copy_sub_buffer), the GL renderer draws only
// what changed since the last frame into the back buffer, which is never
// swapped, and those parts are copied to the window; elsewhere frames are
// drawn whole and swapped. Only one SDL platform may exist at a time.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "qh_gui/platform.hpp"
#include "qh_gui/scene.hpp"

namespace qh_gui {

struct SdlPlatformOptions {
  std::size_t background_threads = 2;
  // Logical-to-device pixel scale; none: the desktop's (desktop_scale.hpp:
  // GDK_SCALE, else Xft.dpi / 96, else 1), read once at start.
  std::optional<float> scale{};
  // Draws the glyphs of the default GL renderer (the application's
  // TextSystem); none: glyph runs are not drawn.
  std::shared_ptr<GlyphRasterizer> glyphs{};
  // Builds each window's renderer with the window's GL context current; none
  // gives the GL renderer (gl_renderer.hpp). Windows need an OpenGL 3.3 core
  // context: where the driver offers none, or the GL renderer cannot be made,
  // the window does not open and its error (WindowErrorKind::Platform) says
  // "OpenGL 3.3 ..." and why. There is no drawing without it.
  std::function<std::unique_ptr<Renderer>()> make_renderer{};
};

// Initialises SDL's video; the error is SDL's message. Windows go to an X11 or
// Wayland desktop: where none answers, SDL would fall back to a driver that
// shows no window (offscreen, KMSDRM, dummy), and the error then says which
// display is missing ("no display to show a window on: ..."). A program that
// wants such a driver (tests drawing unseen) names it in SDL_VIDEODRIVER.
[[nodiscard]] std::expected<std::unique_ptr<Platform>, std::string> make_sdl_platform(
    SdlPlatformOptions options = {});

}  // namespace qh_gui
