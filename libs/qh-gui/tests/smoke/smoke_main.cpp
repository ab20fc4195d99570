// Windows smoke program, run by the Xvfb test against a real X server: opens a
// 400 × 500 pop-up and a 1000 × 700 window, hides and shows one, checks that
// idle windows draw no frames and that a post from another thread wakes the
// loop, closes both and exits 0. It also looks at the windows from a second
// X connection (WM_CLASS, pop-up state) and sends a close request that the
// window's handler keeps. Any failed check exits 1 with a message. With
// "--resize" it runs resize.hpp's check instead, with "--uncover" uncover.hpp's,
// with "--first-click" first_click.hpp's.
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "qh_gui/gui.hpp"
#include "qh_gui/sdl_platform.hpp"
#include "checks.hpp"
#include "first_click.hpp"
#include "resize.hpp"
#include "uncover.hpp"
#include "x11_probe.hpp"

namespace {

using namespace qh_gui;
using std::chrono::milliseconds;

constexpr const char* kAppId = "org.example.qh-gui-smoke";

struct Plain {
  Rgba color;
  Element render(Window&, Context<Plain>&) { return div().bg(color); }
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::uint64_t frames(App& cx, WindowHandle h) {
  return cx.update_window(h, [](Window& w, App&) { return w.frame_count(); }).value_or(0);
}

Task<void> scenario(App& cx, smoke::Checks& smoke, WindowHandle popup, WindowHandle main, Entity<Plain> main_view,
                    const bool& main_on_screen, const int& close_requests) {
  smoke.check(co_await smoke::wait_until(cx, [&] { return frames(cx, popup) >= 1 && frames(cx, main) >= 1; }),
              "both windows drew their first frame");
  auto size_of = [&](WindowHandle h) {
    return cx.update_window(h, [](Window& w, App&) { return w.viewport_size(); }).value_or(Size{});
  };
  smoke.check(size_of(popup) == Size{400, 500}, "pop-up is 400 x 500");
  smoke.check(size_of(main) == Size{1000, 700}, "main window is 1000 x 700");

  // As the X server sees them: both carry the application id as WM_CLASS; the
  // pop-up stays on top and out of the taskbar.
  const auto xwindows = smoke::windows_with_class(kAppId);
  smoke.check(xwindows.size() == 2, "two X windows with WM_CLASS " + std::string(kAppId));
  unsigned long main_xid = 0;
  bool popup_state = false;
  bool main_icon = false;
  for (const auto& xw : xwindows) {
    auto has = [&](const char* atom) {
      return std::find(xw.net_wm_state.begin(), xw.net_wm_state.end(), atom) != xw.net_wm_state.end();
    };
    if (xw.width == 400 && xw.height == 500) {
      popup_state = has("_NET_WM_STATE_ABOVE") && has("_NET_WM_STATE_SKIP_TASKBAR");
    }
    if (xw.width == 1000 && xw.height == 700) {
      main_xid = xw.id;
      // The icon from the window's options: 16 x 16, half-transparent orange.
      main_icon = xw.net_wm_icon.size() == 2 + 16 * 16 && xw.net_wm_icon[0] == 16 && xw.net_wm_icon[1] == 16 &&
                  xw.net_wm_icon[2 + 5 * 16 + 7] == 0x80f07010ul;
    }
  }
  smoke.check(popup_state, "pop-up is above others and skips the taskbar");
  smoke.check(main_icon, "main window carries its icon as _NET_WM_ICON");

  // A close request from outside that the handler answers with Keep.
  const int asked_before = close_requests;
  smoke.check(main_xid != 0 && smoke::send_close_request(main_xid), "close request sent");
  smoke.check(co_await smoke::wait_until(cx, [&] { return close_requests > asked_before; }), "close request reached the handler");
  co_await cx.timer(milliseconds(50));
  smoke.check(cx.windows().size() == 2, "the handler kept the window");

  (void)cx.update_window(main, [](Window& w, App&) { w.hide(); });
  smoke.check(co_await smoke::wait_until(cx, [&] { return !main_on_screen; }), "hidden window reported off screen");
  const auto before_show = frames(cx, main);
  (void)cx.update_window(main, [](Window& w, App&) { w.show(); });
  smoke.check(co_await smoke::wait_until(cx, [&] { return main_on_screen; }), "shown window reported on screen");
  smoke.check(co_await smoke::wait_until(cx, [&] { return frames(cx, main) > before_show; }), "shown window drew again");

  // Idle: let expose events settle, then nothing may draw.
  co_await cx.timer(milliseconds(300));
  const auto idle_popup = frames(cx, popup);
  const auto idle_main = frames(cx, main);
  const double cpu_before = cpu_seconds();
  co_await cx.timer(milliseconds(700));
  const double cpu_idle = cpu_seconds() - cpu_before;
  std::printf("idle: pop-up frames %llu -> %llu, main frames %llu -> %llu, cpu %.3f s over 0.7 s\n",
              static_cast<unsigned long long>(idle_popup), static_cast<unsigned long long>(frames(cx, popup)),
              static_cast<unsigned long long>(idle_main), static_cast<unsigned long long>(frames(cx, main)),
              cpu_idle);
  smoke.check(frames(cx, popup) == idle_popup && frames(cx, main) == idle_main, "idle windows drew no frames");
  smoke.check(cpu_idle < 0.2, "idle loop sleeps");

  // A post from another thread wakes the sleeping loop.
  auto [tx, rx] = cx.channel<int>();
  const Instant sent_from = cx.now();
  std::thread sender([tx = std::move(tx)] {
    std::this_thread::sleep_for(milliseconds(50));
    tx.send(5);
  });
  const auto got = co_await rx.recv();
  const auto waited = std::chrono::duration_cast<milliseconds>(cx.now() - sent_from).count();
  sender.join();
  smoke.check(got == 5 && waited < 1000, "another thread's send woke the loop after " + std::to_string(waited) + " ms");

  // Closing one window leaves the other's drawing alone: its next frame, in a
  // colour it never showed before, reaches the screen.
  (void)cx.update_window(popup, [](Window& w, App&) { w.remove(); });
  co_await cx.timer(milliseconds(10));
  const auto before_recolour = frames(cx, main);
  main_view.update(cx, [](Plain& p, Context<Plain>& pcx) {
    p.color = {0.8f, 0.4f, 0.2f, 1};
    pcx.notify();
  });
  smoke.check(co_await smoke::wait_until(cx, [&] { return frames(cx, main) > before_recolour; }),
              "the remaining window drew again");
  co_await cx.timer(milliseconds(50));
  const auto shown = smoke::pixel_at(main_xid, 500, 350);
  char shown_text[16];
  std::snprintf(shown_text, sizeof shown_text, "%06lx", shown.value_or(0));
  smoke.check(shown && *shown == 0xcc6633ul,
              "after the pop-up closed, the main window shows its new colour cc6633 (shown: " + std::string(shown_text) + ")");

  (void)cx.update_window(main, [](Window& w, App&) { w.remove(); });
  co_await cx.timer(milliseconds(10));
  smoke.check(cx.windows().empty(), "both windows closed");
  cx.quit();
}

}  // namespace

// With "--without-gl33" (run where the driver offers no OpenGL 3.3): a
// window must fail to open, with an error that says so.
int expect_no_gl33() {
  auto platform = make_sdl_platform();
  if (!platform) {
    std::fprintf(stderr, "cannot start SDL: %s\n", platform.error().c_str());
    return 2;
  }
  int rc = 1;
  {
    App application(std::move(*platform));
    application.run([&](App& cx) {
      WindowOptions options;
      options.bounds = WindowBounds::centered({300, 200});
      auto win = cx.open_window(options, [](Window&, App& app) {
        return AnyView(app.new_entity<Plain>([](auto&) { return Plain{{0, 0, 0, 1}}; }));
      });
      if (win) {
        std::printf("FAIL a window opened without OpenGL 3.3\n");
      } else {
        const std::string text = win.error().to_string();
        std::printf("%s %s\n", text.find("OpenGL 3.3") != std::string::npos ? "ok  " : "FAIL", text.c_str());
        if (text.find("OpenGL 3.3") != std::string::npos) rc = 0;
      }
      cx.quit();
    });
  }
  return rc;
}

int main(int argc, char** argv) {
  // Mesa's libraries (the driver with its compiler, LLVM) stay mapped after
  // SDL unloads them, in every mode: what the driver keeps stays reachable
  // from its own data, and what it leaks the leak checker can name (its
  // suppressions go by library name). Once unmapped, the driver's few bytes
  // could not be told from ours. Without OpenGL 3.3 SDL unloads the driver
  // as soon as the context fails.
  for (const char* lib : {"libGL.so.1", "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
    dlopen(lib, RTLD_NOW | RTLD_NODELETE);
  }
  if (argc > 1 && std::string(argv[1]) == "--without-gl33") return expect_no_gl33();
  if (argc > 1 && std::string(argv[1]) == "--resize") return smoke::run_resize();
  if (argc > 1 && std::string(argv[1]) == "--first-click") return smoke::run_first_click();
  if (argc > 1 && std::string(argv[1]) == "--uncover") return smoke::run_uncover();
  auto platform = make_sdl_platform();
  if (!platform) {
    std::fprintf(stderr, "cannot start SDL: %s\n", platform.error().c_str());
    return 2;
  }
  smoke::Checks smoke;
  bool main_on_screen = false;
  int close_requests = 0;
  std::optional<Entity<Plain>> main_view;
  {
    App application(std::move(*platform));
    application.run([&](App& cx) {
      cx.set_app_id(kAppId, "qh-gui smoke");
      WindowOptions popup_options;
      popup_options.bounds = WindowBounds::centered({400, 500});
      popup_options.titlebar = std::nullopt;
      popup_options.kind = WindowKind::PopUp;
      popup_options.movable = false;
      popup_options.resizable = false;
      popup_options.minimizable = false;
      auto popup = cx.open_window(popup_options, [](Window&, App& app) {
        return AnyView(app.new_entity<Plain>([](auto&) { return Plain{{0.05f, 0.05f, 0.1f, 1}}; }));
      });
      WindowOptions main_options;
      main_options.bounds = WindowBounds::centered({1000, 700});
      main_options.min_size = Size{1000, 700};
      main_options.titlebar = TitlebarOptions{"Smoke", true};
      main_options.resizable = false;
      main_options.icon = WindowIcon{16, 16, {}};
      for (int i = 0; i < 16 * 16; ++i) main_options.icon->rgba.insert(main_options.icon->rgba.end(), {0xf0, 0x70, 0x10, 0x80});
      auto main = cx.open_window(main_options, [&](Window& w, App& app) {
        w.on_screen_changed([&](Window&, App&, bool on) { main_on_screen = on; });
        w.on_close_request([&](Window&, App&) {
          ++close_requests;
          return CloseDecision::Keep;
        });
        w.set_drag_regions({Bounds{0, 0, 1000, 40}});
        main_view = app.new_entity<Plain>([](auto&) { return Plain{{0.2f, 0.3f, 0.4f, 1}}; });
        return AnyView(*main_view);
      });
      if (!popup || !main) {
        std::fprintf(stderr, "cannot open windows: %s\n",
                     (!popup ? popup.error() : main.error()).to_string().c_str());
        smoke.failures = 1;
        cx.quit();
        return;
      }
      main_on_screen = true;
      cx.spawn([&, p = *popup, m = *main](App& app) {
          return scenario(app, smoke, p, m, *main_view, main_on_screen, close_requests);
        })
          .detach();
    });
  }
  std::printf("%s\n", smoke.failures == 0 ? "smoke passed" : "smoke FAILED");
  return smoke.failures == 0 ? 0 : 1;
}
