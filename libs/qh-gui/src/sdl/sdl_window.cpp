// SDL windows: options to SDL flags, GL context, hit test, WM_CLASS.
#include "sdl_window.hpp"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <epoxy/gl.h>
#include <epoxy/glx.h>
#include <X11/Xutil.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cmath>
#include <string>
#include <string_view>


namespace qh_gui::detail {

namespace {

int to_px(float logical, float scale) { return static_cast<int>(std::lround(logical * scale)); }

// The GL renderer when frames can be shown by copying parts of the back
// buffer (GLX_MESA_copy_sub_buffer) and drawing them costs: Mesa's software
// rasterisers, where a whole frame is most of the time a frame takes. With a
// GPU, frames stay whole and swapped.
GlRenderer* partial_presentation(Renderer* renderer) {
  auto* gl = dynamic_cast<GlRenderer*>(renderer);
  const char* driver = SDL_GetCurrentVideoDriver();
  if (gl == nullptr || driver == nullptr || std::string_view(driver) != "x11" || glXGetCurrentContext() == nullptr) {
    return nullptr;
  }
  Display* display = glXGetCurrentDisplay();
  if (display == nullptr || glXGetCurrentDrawable() == 0 ||
      !epoxy_has_glx_extension(display, DefaultScreen(display), "GLX_MESA_copy_sub_buffer")) {
    return nullptr;
  }
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const std::string_view renderer_name = name != nullptr ? name : "";
  const bool software = renderer_name.starts_with("llvmpipe") || renderer_name.starts_with("softpipe") ||
                        renderer_name.starts_with("Software Rasterizer");
  return software ? gl : nullptr;
}

WindowError sdl_error(const char* what) {
  return WindowError{WindowErrorKind::Platform, std::string(what) + ": " + SDL_GetError()};
}

}  // namespace

std::expected<std::unique_ptr<SdlWindow>, WindowError> SdlWindow::open(
    WindowId id, const WindowOptions& options, const Bounds& bounds, std::string_view app_id, float scale,
    const std::function<std::expected<std::unique_ptr<Renderer>, std::string>()>& make_renderer) {
  // Created hidden so that WM_CLASS is in place before the window is mapped.
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
  const bool system_frame =
      options.kind == WindowKind::Normal && options.titlebar && !options.titlebar->appears_transparent;
  if (!system_frame) flags |= SDL_WINDOW_BORDERLESS;
  if (options.kind == WindowKind::PopUp) flags |= SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

  const std::string title = options.titlebar ? options.titlebar->title : std::string();
  SDL_Window* w = SDL_CreateWindow(title.c_str(), to_px(bounds.x, scale), to_px(bounds.y, scale),
                                   to_px(bounds.width, scale), to_px(bounds.height, scale), flags);
  if (w == nullptr) return std::unexpected(sdl_error("SDL_CreateWindow"));
  std::unique_ptr<SdlWindow> window(new SdlWindow(id, w, scale));

  if (options.min_size) {
    SDL_SetWindowMinimumSize(w, to_px(options.min_size->width, scale), to_px(options.min_size->height, scale));
  }
  if (!app_id.empty()) set_window_class(w, std::string(app_id));
  if (const auto& icon = options.icon; icon && icon->width > 0 && icon->height > 0 &&
                                       icon->rgba.size() == static_cast<std::size_t>(icon->width) * icon->height * 4) {
    // SDL copies the pixels into the window's _NET_WM_ICON.
    if (SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<std::uint8_t*>(icon->rgba.data()), icon->width, icon->height, 32, icon->width * 4,
            SDL_PIXELFORMAT_RGBA32)) {
      SDL_SetWindowIcon(w, surface);
      SDL_FreeSurface(surface);
    }
  }
  if (options.movable && options.titlebar && options.titlebar->appears_transparent) {
    SDL_SetWindowHitTest(w, &SdlWindow::hit_test, window.get());
  }

  window->m_context = SDL_GL_CreateContext(w);
  if (window->m_context == nullptr) {
    return std::unexpected(WindowError{WindowErrorKind::Platform,
                                       std::string("OpenGL 3.3 is not available: ") + SDL_GetError()});
  }
  SDL_GL_SetSwapInterval(0);  // frames are paced by the loop, not by the swap
  auto renderer = make_renderer();
  if (!renderer) {
    return std::unexpected(WindowError{WindowErrorKind::Platform, "OpenGL 3.3 renderer failed: " + renderer.error()});
  }
  window->m_renderer = std::move(*renderer);
  window->m_partial = partial_presentation(window->m_renderer.get());
  // The back buffer was made at this size.
  SDL_GL_GetDrawableSize(w, &window->m_presented_width, &window->m_presented_height);

  if (options.show) {
    SDL_ShowWindow(w);
    if (options.focus) SDL_RaiseWindow(w);
  }
  return window;
}

SdlWindow::~SdlWindow() {
  for (SDL_Cursor* c : m_cursors)
    if (c != nullptr) SDL_FreeCursor(c);
  // The renderer gives back its textures, buffers and programs by name: in
  // its own context, not in whichever window's context drew last (where the
  // same names belong to that window's renderer).
  if (m_context != nullptr) SDL_GL_MakeCurrent(m_window, m_context);
  m_renderer.reset();
  if (m_context != nullptr) {
    SDL_GL_MakeCurrent(m_window, nullptr);
    SDL_GL_DeleteContext(m_context);
  }
  SDL_DestroyWindow(m_window);
}

Bounds SdlWindow::bounds() const {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  SDL_GetWindowPosition(m_window, &x, &y);
  SDL_GetWindowSize(m_window, &w, &h);
  return Bounds{static_cast<float>(x) / m_scale, static_cast<float>(y) / m_scale, static_cast<float>(w) / m_scale,
                static_cast<float>(h) / m_scale};
}

Size SdlWindow::content_size() const {
  int w = 0;
  int h = 0;
  SDL_GetWindowSize(m_window, &w, &h);
  return Size{static_cast<float>(w) / m_scale, static_cast<float>(h) / m_scale};
}

float SdlWindow::scale_factor() const {
  int w = 0;
  int dw = 0;
  int h = 0;
  int dh = 0;
  SDL_GetWindowSize(m_window, &w, &h);
  SDL_GL_GetDrawableSize(m_window, &dw, &dh);
  // On Wayland and macOS the drawable is larger than the window; on X11 the
  // window is already in device pixels and the configured scale holds.
  const float drawable_ratio = w > 0 ? static_cast<float>(dw) / static_cast<float>(w) : 1.0f;
  return m_scale * drawable_ratio;
}

// SDL learns of a change made by the window manager (a minimise from the task
// bar, say) only when it reads the display's events; read them first, so that
// the answer is the window's state now and not as of the last event pump.
bool SdlWindow::is_visible() const {
  SDL_PumpEvents();
  return (SDL_GetWindowFlags(m_window) & SDL_WINDOW_SHOWN) != 0;
}
bool SdlWindow::is_minimized() const {
  SDL_PumpEvents();
  return (SDL_GetWindowFlags(m_window) & SDL_WINDOW_MINIMIZED) != 0;
}

void SdlWindow::show() {
  SDL_ShowWindow(m_window);
  lost_contents();  // what was presented while it was hidden never reached the screen
}
void SdlWindow::hide() { SDL_HideWindow(m_window); }
void SdlWindow::minimize() { SDL_MinimizeWindow(m_window); }
void SdlWindow::restore() {
  if (!is_visible()) SDL_ShowWindow(m_window);
  SDL_RestoreWindow(m_window);
}
void SdlWindow::raise() { SDL_RaiseWindow(m_window); }
// On X11 the window manager is asked to add or remove _NET_WM_STATE_ABOVE (on
// a window not mapped yet, the state it will be mapped with), and the request
// is flushed at once.
void SdlWindow::set_always_on_top(bool on_top) { SDL_SetWindowAlwaysOnTop(m_window, on_top ? SDL_TRUE : SDL_FALSE); }
void SdlWindow::set_title(std::string_view title) { SDL_SetWindowTitle(m_window, std::string(title).c_str()); }
void SdlWindow::set_drag_regions(std::vector<Bounds> regions) { m_drag_regions = std::move(regions); }

SDL_HitTestResult SdlWindow::hit_test(SDL_Window*, const SDL_Point* area, void* data) {
  auto* self = static_cast<SdlWindow*>(data);
  const Point p{static_cast<float>(area->x) / self->m_scale, static_cast<float>(area->y) / self->m_scale};
  for (const Bounds& b : self->m_drag_regions) {
    if (b.contains(p)) return SDL_HITTEST_DRAGGABLE;
  }
  return SDL_HITTEST_NORMAL;
}

void SdlWindow::settle() {
  if (m_partial == nullptr || SDL_GL_MakeCurrent(m_window, m_context) != 0) return;
  m_partial->settle();
#ifdef __GLIBC__
  // The heap the frames left free between their blocks goes back to the
  // system too, while the window rests.
  malloc_trim(0);
#endif
}

// SDL's X windows have no background: what lay over one stays on screen
// until it is drawn again, and its next frame can take long on a busy
// machine with a software renderer. When frames are shown by copying from a
// back buffer that still holds the last one whole, at the drawable's size,
// copying all of it shows that frame again at once, without drawing.
void SdlWindow::show_again() {
  lost_contents();  // and whole on the next frame too: another expose may follow for the same loss
  if (m_partial == nullptr || !m_partial->holds_last_frame() || SDL_GL_MakeCurrent(m_window, m_context) != 0) return;
  int w = 0;
  int h = 0;
  SDL_GL_GetDrawableSize(m_window, &w, &h);
  if (w != m_presented_width || h != m_presented_height) return;  // the back buffer is of the old size (see present())
  Display* display = glXGetCurrentDisplay();
  glXCopySubBufferMESA(display, glXGetCurrentDrawable(), 0, 0, w, h);
  XFlush(display);
}

void SdlWindow::present(const Scene& scene) {
  if (SDL_GL_MakeCurrent(m_window, m_context) != 0) return;
  if (m_partial == nullptr) {
    m_renderer->draw(scene, content_size(), scale_factor());
    SDL_GL_SwapWindow(m_window);
    return;
  }
  // The back buffer is never swapped, so it keeps the last frame: only the
  // parts that changed are drawn and copied to the window.
  int w = 0;
  int h = 0;
  SDL_GL_GetDrawableSize(m_window, &w, &h);
  if (w != m_presented_width || h != m_presented_height) {
    // Mesa takes a new size for the back buffer only after a swap: until
    // then it keeps the old one, and parts copied from it land shifted or
    // outside it (an X error that ends the process). So the stale buffer is
    // swapped out first, then this frame is drawn whole into one of the new
    // size and shown whole.
    SDL_GL_SwapWindow(m_window);
    m_partial->forget_last_frame();
    m_show_whole = true;
    m_presented_width = w;
    m_presented_height = h;
  }
  std::vector<DeviceRect> parts = m_partial->draw_changes(scene, content_size(), scale_factor());
  if (m_show_whole) {
    parts = {DeviceRect{0, 0, w, h}};
    m_show_whole = false;
  }
  Display* display = glXGetCurrentDisplay();
  const GLXDrawable drawable = glXGetCurrentDrawable();
  for (const DeviceRect& r : parts) glXCopySubBufferMESA(display, drawable, r.x, r.y, r.width, r.height);
}

std::string x_resources() {
  std::string resources;
  if (Display* d = XOpenDisplay(nullptr)) {
    if (const char* r = XResourceManagerString(d)) resources = r;
    XCloseDisplay(d);
  }
  return resources;
}

void set_window_class(SDL_Window* window, const std::string& app_id) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  XClassHint* hint = XAllocClassHint();
  if (hint == nullptr) return;
  std::string name = app_id;
  std::string klass = app_id;
  hint->res_name = name.data();
  hint->res_class = klass.data();
  XSetClassHint(info.info.x11.display, info.info.x11.window, hint);
  XFree(hint);
  XFlush(info.info.x11.display);
}

}  // namespace qh_gui::detail

namespace qh_gui::detail {

void SdlWindow::set_cursor(Cursor cursor) {
  const auto i = static_cast<std::size_t>(cursor);
  if (m_cursors[i] == nullptr) {
    SDL_SystemCursor kind = SDL_SYSTEM_CURSOR_ARROW;
    switch (cursor) {
      case Cursor::Arrow: kind = SDL_SYSTEM_CURSOR_ARROW; break;
      case Cursor::PointingHand: kind = SDL_SYSTEM_CURSOR_HAND; break;
      case Cursor::IBeam: kind = SDL_SYSTEM_CURSOR_IBEAM; break;
      case Cursor::NotAllowed: kind = SDL_SYSTEM_CURSOR_NO; break;
    }
    m_cursors[i] = SDL_CreateSystemCursor(kind);
  }
  if (m_cursors[i] != nullptr) SDL_SetCursor(m_cursors[i]);
}

void SdlWindow::set_mouse_capture(bool captured) { (void)SDL_CaptureMouse(captured ? SDL_TRUE : SDL_FALSE); }

void SdlWindow::set_text_input(bool active, Bounds area) {
  if (!active) {
    SDL_StopTextInput();
    return;
  }
  SDL_Rect r{static_cast<int>(area.x * m_scale), static_cast<int>(area.y * m_scale),
             static_cast<int>(area.width * m_scale), static_cast<int>(area.height * m_scale)};
  SDL_SetTextInputRect(&r);
  SDL_StartTextInput();
}

std::optional<std::uint64_t> SdlWindow::x11_window_id() const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(m_window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return static_cast<std::uint64_t>(info.info.x11.window);
}

}  // namespace qh_gui::detail
