#include "first_click.hpp"

#include <chrono>
#include <cstdio>

#include "qh_gui/gui.hpp"
#include "qh_gui/sdl_platform.hpp"
#include "checks.hpp"

namespace smoke {

namespace {

using namespace qh_gui;

constexpr const char* kAppId = "org.example.qh-gui-first-click";

struct ClickTarget {
  int* clicks = nullptr;
  Element render(Window&, Context<ClickTarget>&) {
    return div().size_full().bg({0.2f, 0.5f, 0.9f, 1}).on_click([clicks = clicks](const MouseUpEvent&, EventContext&) {
      ++*clicks;
    });
  }
};

struct Other {
  Element render(Window&, Context<Other>&) { return div().size_full().bg({0.3f, 0.3f, 0.3f, 1}); }
};

std::uint64_t frames(App& cx, WindowHandle h) {
  return cx.update_window(h, [](Window& w, App&) { return w.frame_count(); }).value_or(0);
}

Task<void> scenario(App& cx, WindowHandle target, WindowHandle other, const int& clicks, int& rc) {
  const bool drawn = co_await wait_until(cx, [&] { return frames(cx, target) >= 1 && frames(cx, other) >= 1; },
                                         std::chrono::seconds(60));
  if (drawn) {
    std::printf("ready\n");
    std::fflush(stdout);
    if (co_await wait_until(cx, [&] { return clicks > 0; }, std::chrono::seconds(30))) {
      std::printf("clicked\n");
      rc = 0;
    } else {
      std::printf("no click came\n");
    }
  } else {
    std::printf("the windows never drew\n");
  }
  std::fflush(stdout);
  cx.quit();
}

}  // namespace

int run_first_click() {
  auto platform = make_sdl_platform();
  if (!platform) {
    std::fprintf(stderr, "cannot start SDL: %s\n", platform.error().c_str());
    return 2;
  }
  int clicks = 0;
  int rc = 1;
  {
    App application(std::move(*platform));
    application.run([&](App& cx) {
      cx.set_app_id(kAppId, "qh-gui first click");
      WindowOptions options;
      options.titlebar = std::nullopt;
      options.resizable = false;
      options.bounds = WindowBounds::at({40, 40, 400, 300});
      auto target = cx.open_window(options, [&clicks](Window&, App& app) {
        return AnyView(app.new_entity<ClickTarget>([&clicks](auto&) { return ClickTarget{&clicks}; }));
      });
      options.bounds = WindowBounds::at({600, 40, 300, 200});
      auto other = cx.open_window(options, [](Window&, App& app) {
        return AnyView(app.new_entity<Other>([](auto&) { return Other{}; }));
      });
      if (!target || !other) {
        std::fprintf(stderr, "cannot open the windows\n");
        cx.quit();
        return;
      }
      cx.spawn([&, t = *target, o = *other](App& app) { return scenario(app, t, o, clicks, rc); }).detach();
    });
  }
  return rc;
}

}  // namespace smoke
