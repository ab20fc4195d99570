#include "uncover.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "qh_gui/gui.hpp"
#include "qh_gui/sdl_platform.hpp"
#include "checks.hpp"
#include "x11_probe.hpp"

namespace smoke {

namespace {

using namespace qh_gui;
using std::chrono::milliseconds;

struct Fill {
  Rgba color;
  Element render(Window&, Context<Fill>&) { return div().size_full().bg(color); }
};

bool greenish(unsigned long rgb) { return ((rgb >> 8) & 0xff) > 120 && (rgb >> 16) < 80; }
bool reddish(unsigned long rgb) { return (rgb >> 16) > 180 && ((rgb >> 8) & 0xff) < 80; }

// Polls the window's pixel from a second X connection until `ok` holds or
// `limit` passes, without returning to the loop.
bool shown_within(unsigned long xid, int x, int y, bool (*ok)(unsigned long), milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto rgb = pixel_at(xid, x, y);
    if (rgb && ok(*rgb)) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

Task<void> scenario(App& cx, Checks& checks, WindowHandle under, WindowHandle over) {
  auto frames = [&](WindowHandle h) {
    return cx.update_window(h, [](Window& w, App&) { return w.frame_count(); }).value_or(0);
  };
  checks.check(co_await wait_until(cx, [&] { return frames(under) >= 1 && frames(over) >= 1; }, milliseconds(30000)),
               "both windows drew a frame");
  const auto x11_id = [&](WindowHandle h) {
    return cx.update_window(h, [](Window& w, App&) { return w.platform_window().x11_window_id(); })
        .value_or(std::nullopt);
  };
  const auto xid = x11_id(under);
  const auto upper_xid = x11_id(over);
  checks.check(xid.has_value() && upper_xid.has_value(), "both windows have X windows");
  if (!xid || !upper_xid) {
    cx.quit();
    co_return;
  }
  const unsigned long window = *xid;
  // Without a window manager the window mapped last is on top: the one that
  // drew its first frame last, which may be the lower one.
  (void)cx.update_window(over, [](Window& w, App&) { w.raise(); });
  checks.check(co_await wait_until(
                   cx, [&] { return pixel_at(*upper_xid, 100, 100).transform(reddish).value_or(false); },
                   milliseconds(30000)),
               "the upper window shows");
  // At the lower window's next frame the upper one goes; the loop's next
  // turn starts with the posted check, before any event or frame.
  (void)cx.update_window(under, [&](Window& w, App&) {
    w.on_next_frame([&checks, over, window](Window&, App& a) {
      (void)a.update_window(over, [](Window& o, App&) { o.remove(); });
      (void)a.main_thread().post([&checks, window](App& b) {
        checks.check(shown_within(window, 300, 200, greenish, milliseconds(10000)),
                     "the uncovered middle shows the lower window without a new frame");
        b.quit();
      });
    });
    w.refresh();
  });
}

}  // namespace

int run_uncover() {
  return run_checked("uncover", [](App& cx, Checks& checks) {
    cx.set_app_id("org.example.qh-gui-uncover", "qh-gui uncover");
    WindowOptions lower;
    lower.bounds = WindowBounds::centered({600, 400});
    lower.titlebar = std::nullopt;
    lower.resizable = false;
    auto under = cx.open_window(lower, [](Window&, App& app) {
      return AnyView(app.new_entity<Fill>([](auto&) { return Fill{{0.1f, 0.6f, 0.2f, 1}}; }));
    });
    WindowOptions upper = lower;
    upper.bounds = WindowBounds::centered({200, 200});
    upper.kind = WindowKind::PopUp;
    auto over = cx.open_window(upper, [](Window&, App& app) {
      return AnyView(app.new_entity<Fill>([](auto&) { return Fill{{0.9f, 0.1f, 0.1f, 1}}; }));
    });
    if (!under || !over) {
      std::fprintf(stderr, "cannot open the windows\n");
      checks.failures = 1;
      cx.quit();
      return;
    }
    cx.spawn([&checks, u = *under, o = *over](App& app) { return scenario(app, checks, u, o); }).detach();
  });
}

}  // namespace smoke
