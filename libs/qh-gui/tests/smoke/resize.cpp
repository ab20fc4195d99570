#include "resize.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qh_gui/gl_renderer.hpp"
#include "qh_gui/gui.hpp"
#include "qh_gui/paint.hpp"
#include "qh_gui/sdl_platform.hpp"
#include "qh_testkit/shown_window.hpp"
#include "checks.hpp"
#include "x11_probe.hpp"

namespace smoke {

namespace {

using namespace qh_gui;
using std::chrono::milliseconds;

constexpr const char* kAppId = "org.example.qh-gui-resize";

// Bands that move with the height (a header, a footer pinned to the bottom)
// and a button with a hover style, so that a frame shifted or cut short by a
// stale back buffer shows.
struct Bands {
  Element render(Window&, Context<Bands>&) {
    return div()
        .size_full()
        .flex_col()
        .bg({0.08f, 0.09f, 0.12f, 1})
        .child(div().h(px(48)).bg({0.7f, 0.2f, 0.2f, 1}))
        .child(div().flex_1().p(40).child(div()
                                              .id("button")
                                              .size(px(160), px(48))
                                              .rounded(10)
                                              .bg({0.2f, 0.5f, 0.9f, 1})
                                              .hover_style([](Style& s) { s.background = Rgba{0.9f, 0.8f, 0.2f, 1}; })
                                              .on_click([](const MouseUpEvent&, EventContext&) {})))
        .child(div().h(px(32)).bg({0.2f, 0.7f, 0.3f, 1}));
  }
};

// Pixels of the shown window that differ by more than one level from a whole
// frame of the window's last layout; -1 when either could not be had.
long differing_pixels(Window& w, Point mouse) {
  const Size size = w.viewport_size();
  const int width = static_cast<int>(size.width);
  const int height = static_cast<int>(size.height);
  const auto shown = qh_testkit::shown_window_rgb(width, height);
  if (!shown || w.last_layout() == nullptr) return -1;
  Scene scene;
  (void)paint_layout(*w.last_layout(), scene, w, nullptr, PaintOptions{.mouse = mouse, .scale = 1});
  auto renderer = GlRenderer::create(nullptr);
  if (!renderer) return -1;
  const auto full = (*renderer)->render_to_image(scene, size, 1);
  if (!full) return -1;
  long differing = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p =
          shown->data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
      const PixelImage::Pixel q = full->at(x, y);
      if (std::max({std::abs(p[0] - q.r), std::abs(p[1] - q.g), std::abs(p[2] - q.b)}) > 1) ++differing;
    }
  }
  return differing;
}

Task<void> scenario(App& cx, Checks& checks, WindowHandle handle) {
  auto frames = [&] { return cx.update_window(handle, [](Window& w, App&) { return w.frame_count(); }).value_or(0); };
  auto size = [&] { return cx.update_window(handle, [](Window& w, App&) { return w.viewport_size(); }).value_or(Size{}); };
  checks.check(co_await wait_until(cx, [&] { return frames() >= 1; }), "the window drew its first frame");
  const auto xwindows = windows_with_class(kAppId);
  checks.check(xwindows.size() == 1, "one X window with the application's WM_CLASS");
  if (xwindows.size() != 1) {
    cx.quit();
    co_return;
  }
  const unsigned long xid = xwindows.front().id;
  Point mouse{1, 1};

  // After each step: the frame it caused is on screen, equal to a whole frame.
  auto compare = [&](const std::string& what) -> Task<void> {
    co_await cx.timer(milliseconds(150));
    const long differing =
        cx.update_window(handle, [&](Window& w, App&) { return differing_pixels(w, mouse); }).value_or(-1);
    checks.check(differing == 0, what + ": " + std::to_string(differing) + " pixels differ from a whole frame");
  };
  auto hover = [&](bool over) -> Task<void> {
    const auto before = frames();
    const Bounds b =
        cx.update_window(handle, [](Window& w, App&) { return w.element_bounds("button"); }).value_or(std::nullopt).value_or(Bounds{});
    mouse = over ? Point{b.x + 20, b.y + 20} : Point{1, 1};
    (void)cx.update_window(handle, [&](Window& w, App&) { w.dispatch_input(MouseMoveEvent{.position = mouse}); });
    checks.check(co_await wait_until(cx, [&] { return frames() > before; }), over ? "hover drew a frame" : "leaving drew a frame");
  };

  co_await compare("900 x 600 at first");
  co_await hover(true);
  co_await compare("900 x 600 hovered");
  for (const Size next : {Size{1200, 780}, Size{800, 500}, Size{1100, 720}}) {
    const std::string name = std::to_string(static_cast<int>(next.width)) + " x " + std::to_string(static_cast<int>(next.height));
    checks.check(resize_window(xid, static_cast<int>(next.width), static_cast<int>(next.height)), "resized to " + name);
    checks.check(co_await wait_until(cx, [&] { return size() == next; }), "the window saw " + name);
    co_await compare(name);
    co_await hover(mouse.x == 1);
    co_await compare(name + " after a hover change");
  }
  cx.quit();
}

}  // namespace

int run_resize() {
  return run_checked("resize", [](App& cx, Checks& checks) {
    cx.set_app_id(kAppId, "qh-gui resize");
    WindowOptions options;
    options.bounds = WindowBounds::centered({900, 600});
    options.titlebar = std::nullopt;
    options.resizable = false;
    auto handle = cx.open_window(options, [](Window&, App& app) {
      return AnyView(app.new_entity<Bands>([](auto&) { return Bands{}; }));
    });
    if (!handle) {
      std::fprintf(stderr, "cannot open the window: %s\n", handle.error().to_string().c_str());
      checks.failures = 1;
      cx.quit();
      return;
    }
    cx.spawn([&checks, h = *handle](App& app) { return scenario(app, checks, h); }).detach();
  });
}

}  // namespace smoke
