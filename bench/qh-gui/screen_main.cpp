// The launcher-like screen (launcher_screen.hpp) in a real 1000 × 700 window
// on Mesa's llvmpipe, on a private Xvfb server this program starts:
//   - hover frames: the pointer moves between the Play button and a news card
//     each frame (hover styles: a repaint of the kept layout; the parts that
//     changed drawn and shown, glFinish included), median and 90th percentile;
//   - frames after the view notifies with nothing changed (render, layout
//     copied from the last one, paint, draw);
//   - a wheel notch over a list of 30, 300 and 1,000 rows (the content's
//     offset changes, nothing else): the main thread's CPU time from the wheel
//     event to the frame handed to the driver, and the whole frame with
//     glFinish, each list in its own process;
//   - animation frames per second: a box moving across the screen and a
//     panel fading in, each for two seconds over the screen;
//   - memory: the resident size of the window with the screen, minus that of a
//     blank SDL window with an OpenGL 3.3 context, each in its own process.
//   build-x/bench/qh-gui/qh-gui-screen-bench [frames]
#include <SDL.h>
#include <time.h>
#include <unistd.h>
#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher_screen.hpp"
#include "qh_gui/animation.hpp"
#include "qh_gui/gl_renderer.hpp"
#include "qh_gui/gui.hpp"
#include "qh_gui/paint.hpp"
#include "qh_gui/sdl_platform.hpp"
#include "qh_testkit/shown_window.hpp"
#include "qh_testkit/xvfb.hpp"

namespace {

using namespace qh_gui;
using Clock = std::chrono::steady_clock;

// A line of /proc/self/status in kB ("VmRSS", "RssAnon", "RssFile").
long status_kb(const std::string& name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(name + ":")) return std::atol(line.c_str() + name.size() + 1);
  return -1;
}

long resident_kb() { return status_kb("VmRSS"); }

// Resident size, then its anonymous part (heap, driver data) and its
// file-backed part (code of the libraries, largely shared with other processes).
// With QH_GUI_BENCH_SMAPS=<prefix> set, each child also copies its
// /proc/self/smaps to <prefix>.<pid> at that moment, to see which mappings
// the difference is in.
std::string memory_line() {
  if (const char* dump = std::getenv("QH_GUI_BENCH_SMAPS")) {
    std::ifstream in("/proc/self/smaps");
    std::ofstream out(std::string(dump) + "." + std::to_string(getpid()));
    out << in.rdbuf();
  }
  return fmt::format("rss_kb {} {} {}\n", resident_kb(), status_kb("RssAnon"), status_kb("RssFile"));
}

// The window as the X server shows it against a whole frame of the same
// scene drawn offscreen by a renderer of its own: how many pixels differ at
// all and by more than one level (-1: the window or the frame could not be had).
std::pair<long, long> shown_pixels_differing(Window& w, Point mouse, const std::shared_ptr<TextSystem>& text) {
  const auto shown = qh_testkit::shown_window_rgb(1000, 700);
  Scene scene;
  (void)paint_layout(*w.last_layout(), scene, w, nullptr, PaintOptions{.mouse = mouse, .scale = 1});
  auto renderer = GlRenderer::create(text);
  if (!shown || !renderer) return {-1, -1};
  const auto full = (*renderer)->render_to_image(scene, {1000, 700}, 1);
  if (!full) return {-1, -1};
  std::pair<long, long> differing{0, 0};
  for (int y = 0; y < 700; ++y) {
    for (int x = 0; x < 1000; ++x) {
      const std::uint8_t* p = shown->data() + (static_cast<std::size_t>(y) * 1000 + static_cast<std::size_t>(x)) * 3;
      const PixelImage::Pixel q = full->at(x, y);
      const int worst = std::max({std::abs(p[0] - q.r), std::abs(p[1] - q.g), std::abs(p[2] - q.b)});
      if (worst > 0) ++differing.first;
      if (worst > 1) ++differing.second;
    }
  }
  return differing;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A blank window with an OpenGL 3.3 core context, one cleared frame shown.
int run_blank() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  std::printf("before_window_kb %ld\n", resident_kb());
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window = SDL_CreateWindow("blank", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1000, 700,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  SDL_GLContext context = window != nullptr ? SDL_GL_CreateContext(window) : nullptr;
  if (context == nullptr) return 1;
  for (int i = 0; i < 3; ++i) {
    SDL_PumpEvents();
    glClearColor(0.06f, 0.06f, 0.07f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    glFinish();
  }
  std::fputs(memory_line().c_str(), stdout);
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}

struct Screen {
  int renders = 0;
  Element render(Window&, Context<Screen>&) {
    ++renders;
    return qh_bench::launcher_screen();
  }
};

// Drives frames from the window's next-frame callbacks: each step makes a
// change, the callback after the frame it caused times it.
struct Driver {
  int frames = 0;
  std::vector<double> hover, notified;
  Clock::time_point start;
  Point over_play{}, over_card{};
  std::optional<Entity<Screen>> view;
  std::uint64_t layouts_before_hover = 0, layouts_after_hover = 0;
  std::shared_ptr<TextSystem> text;
  std::string memory;  // after the frames, before the check below
  std::pair<long, long> shown_differing{-1, -1};
  long first_frame_kb = 0;

  void hover_step(Window& w, App& cx) {
    const int i = static_cast<int>(hover.size());
    start = Clock::now();
    w.dispatch_input(MouseMoveEvent{.position = i % 2 == 0 ? over_play : over_card});
    w.on_next_frame([this](Window& win, App& app) {
      glFinish();
      hover.push_back(ms(Clock::now() - start));
      if (static_cast<int>(hover.size()) < frames) {
        hover_step(win, app);
      } else {
        layouts_after_hover = win.layout_count();
        notify_step(win, app);
      }
    });
    (void)cx;
  }
  // The CPU's share of a hover frame: painting the kept layout into a scene.
  std::vector<double> paint;
  void time_paint(Window& w) {
    for (int i = 0; i < frames; ++i) {
      Scene scene;
      const auto t = Clock::now();
      (void)paint_layout(*w.last_layout(), scene, w, nullptr,
                         PaintOptions{.mouse = i % 2 == 0 ? over_play : over_card, .scale = 1});
      paint.push_back(ms(Clock::now() - t));
    }
  }
  void notify_step(Window& w, App& cx) {
    start = Clock::now();
    view->update(cx, [](Screen&, Context<Screen>& c) { c.notify(); });
    w.on_next_frame([this](Window& win, App& app) {
      glFinish();
      notified.push_back(ms(Clock::now() - start));
      if (static_cast<int>(notified.size()) < frames) {
        notify_step(win, app);
      } else {
        memory = memory_line();
        shown_differing = shown_pixels_differing(win, frames % 2 == 1 ? over_play : over_card, text);
        time_paint(win);
        app.quit();
      }
    });
  }
};

// A text system with the four Onest faces; null when one cannot be read.
std::shared_ptr<TextSystem> onest_text_system() {
  auto text = std::make_shared<TextSystem>();
  for (const char* f : {"Onest-Regular.ttf", "Onest-Medium.ttf", "Onest-SemiBold.ttf", "Onest-Bold.ttf"}) {
    std::ifstream in(std::string(QH_GUI_FONT_DIR) + "/" + f, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!text->add_font(std::span<const std::uint8_t>(bytes))) return nullptr;
  }
  return text;
}

int run_screen(int frames) {
  auto platform = make_sdl_platform();
  auto text = onest_text_system();
  if (!platform || !text) {
    std::fprintf(stderr, "%s\n", !platform ? platform.error().c_str() : "the fonts could not be read");
    return 1;
  }
  App app(std::move(*platform));
  std::printf("before_window_kb %ld\n", resident_kb());
  Driver driver;
  driver.frames = frames;
  driver.text = text;
  int rc = 0;
  app.run([&](App& cx) {
    install_text_system(cx, text);
    auto handle = cx.open_window(WindowOptions{.bounds = WindowBounds::centered({1000, 700})},
                                 [&](Window&, App& app2) {
                                   driver.view = app2.new_entity<Screen>([](auto&) { return Screen{}; });
                                   return AnyView(*driver.view);
                                 });
    if (!handle) {
      std::fprintf(stderr, "window: %s\n", handle.error().to_string().c_str());
      rc = 1;
      cx.quit();
      return;
    }
    (void)cx.update_window(*handle, [&](Window& w, App&) {
      w.on_next_frame([&](Window& win, App& app2) {
        const Bounds play = *win.element_bounds("play");
        const Bounds card = *win.element_bounds("card4");
        driver.over_play = {play.x + 10, play.y + 10};
        driver.over_card = {card.x + 10, card.y + 10};
        driver.layouts_before_hover = win.layout_count();
        driver.first_frame_kb = resident_kb();
        driver.hover_step(win, app2);
      });
    });
  });
  if (rc != 0) return rc;
  auto report = [](const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%s %.3f %.3f %.3f\n", what, v[v.size() / 2], v[v.size() * 9 / 10], v.front());
  };
  report("hover", driver.hover);
  report("notified", driver.notified);
  report("paint", driver.paint);
  std::printf("hover_layouts %llu\n",
              static_cast<unsigned long long>(driver.layouts_after_hover - driver.layouts_before_hover));
  std::printf("first_frame_kb %ld\n", driver.first_frame_kb);
  std::printf("shown_differing %ld %ld\n", driver.shown_differing.first, driver.shown_differing.second);
  std::fputs(driver.memory.c_str(), stdout);
  return 0;
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A scrolled list of `count` rows, each a small card: an avatar, a name, a
// status line and a badge; rows change colour under the pointer.
struct RowList {
  int count = 0;
  ScrollHandle scroll;
  Element render(Window&, Context<RowList>&) {
    const Rgba card{0.13f, 0.13f, 0.16f, 1}, hover{0.18f, 0.18f, 0.22f, 1}, muted{0.62f, 0.62f, 0.68f, 1};
    Element list = scroll_col(scroll).id("list").flex_1().gap(6).p(12);
    for (int i = 0; i < count; ++i) {
      list.child(div()
                     .flex_none()
                     .flex_row()
                     .items_center()
                     .gap(12)
                     .h(px(56))
                     .px_pad(12)
                     .rounded(8)
                     .bg(card)
                     .hover_style([hover](Style& st) { st.background = hover; })
                     .child(div().size(px(32), px(32)).rounded(16).bg({0.3f, 0.4f, 0.6f, 1}))
                     .child(div()
                                .flex_col()
                                .flex_1()
                                .child(text("Сервер " + std::to_string(i + 1)).font_weight(600))
                                .child(text("Игроков: " + std::to_string(i * 7 % 100) + " из 100").text_color(muted)))
                     .child(div().px_pad(8).py_pad(2).rounded(9999).bg({0.2f, 0.5f, 0.3f, 1}).child(text("онлайн"))));
    }
    return div().size_full().flex_col().bg({0.06f, 0.06f, 0.07f, 1}).text_color({0.97f, 0.97f, 0.98f, 1}).text_size(14)
        .child(std::move(list));
  }
};

struct NotchDriver {
  int frames = 0;
  std::vector<double> cpu, whole;
  double cpu_start = 0;
  Clock::time_point start;
  Point over_list{};
  std::uint64_t layouts_before = 0, layouts_after = 0;

  void step(Window& w, App& cx) {
    // Down and up by turns, so that every notch moves the content.
    const float delta = cpu.size() % 2 == 0 ? 1.0f : -1.0f;
    start = Clock::now();
    cpu_start = thread_cpu_ms();
    w.dispatch_input(WheelEvent{.position = over_list, .delta = {0, delta}, .unit = ScrollUnit::Line});
    w.on_next_frame([this](Window& win, App& app) {
      cpu.push_back(thread_cpu_ms() - cpu_start);
      glFinish();
      whole.push_back(ms(Clock::now() - start));
      if (static_cast<int>(cpu.size()) < frames) {
        step(win, app);
      } else {
        layouts_after = win.layout_count();
        app.quit();
      }
    });
    (void)cx;
  }
};

int run_notch(int rows, int frames) {
  auto platform = make_sdl_platform();
  auto text = onest_text_system();
  if (!platform || !text) {
    std::fprintf(stderr, "%s\n", !platform ? platform.error().c_str() : "the fonts could not be read");
    return 1;
  }
  App app(std::move(*platform));
  NotchDriver driver;
  driver.frames = frames;
  int rc = 0;
  app.run([&](App& cx) {
    install_text_system(cx, text);
    auto handle = cx.open_window(WindowOptions{.bounds = WindowBounds::centered({1000, 700})}, [&](Window&, App& app2) {
      return AnyView(app2.new_entity<RowList>([&](auto&) { return RowList{.count = rows, .scroll = {}}; }));
    });
    if (!handle) {
      std::fprintf(stderr, "window: %s\n", handle.error().to_string().c_str());
      rc = 1;
      cx.quit();
      return;
    }
    (void)cx.update_window(*handle, [&](Window& w, App&) {
      w.on_next_frame([&](Window& win, App&) {
        const Bounds list = *win.element_bounds("list");
        driver.over_list = {list.x + list.width / 2, list.y + list.height / 2};
        // The first notch takes the pointer onto the list; timing starts after it.
        win.dispatch_input(MouseMoveEvent{.position = driver.over_list});
        win.on_next_frame([&](Window& w2, App& app3) {
          driver.layouts_before = w2.layout_count();
          driver.step(w2, app3);
        });
      });
    });
  });
  if (rc != 0) return rc;
  std::sort(driver.cpu.begin(), driver.cpu.end());
  std::sort(driver.whole.begin(), driver.whole.end());
  std::printf("notch %.3f %.3f %.3f %.3f %llu\n", driver.cpu[driver.cpu.size() / 2],
              driver.cpu[driver.cpu.size() * 9 / 10], driver.whole[driver.whole.size() / 2],
              driver.whole[driver.whole.size() * 9 / 10],
              static_cast<unsigned long long>(driver.layouts_after - driver.layouts_before));
  return 0;
}

// The launcher screen with a box moving across it, or a panel fading in over
// it, for two seconds.
struct Moving {
  bool fade = false;
  Animated<float> progress{0.0f, Transition{.duration = std::chrono::seconds(2), .easing = CubicBezier::linear()}};
  int renders = 0;
  Element render(Window& w, Context<Moving>&) {
    ++renders;
    const float p = progress.value(w);
    Element overlay = fade ? div().absolute().left(px(300)).top(px(150)).size(px(400), px(300)).rounded(16)
                                 .bg({0.13f, 0.13f, 0.16f, 1}).opacity(p)
                           : div().absolute().left(px(100 + 700 * p)).top(px(300)).size(px(120), px(80)).rounded(12)
                                 .bg({0.976f, 0.451f, 0.086f, 1});
    return div().size_full().child(qh_bench::launcher_screen()).child(std::move(overlay));
  }
};

int run_animation(bool fade) {
  auto platform = make_sdl_platform();
  auto text = onest_text_system();
  if (!platform || !text) {
    std::fprintf(stderr, "%s\n", !platform ? platform.error().c_str() : "the fonts could not be read");
    return 1;
  }
  App app(std::move(*platform));
  std::optional<Entity<Moving>> view;
  int frames_at_start = 0;
  Instant started{};
  double fps = 0;
  app.run([&](App& cx) {
    install_text_system(cx, text);
    auto handle = cx.open_window(WindowOptions{.bounds = WindowBounds::centered({1000, 700})}, [&](Window&, App& app2) {
      view = app2.new_entity<Moving>([&](auto&) { return Moving{.fade = fade}; });
      return AnyView(*view);
    });
    if (!handle) {
      cx.quit();
      return;
    }
    (void)cx.update_window(*handle, [&](Window& w, App&) {
      w.on_next_frame([&](Window& win, App& app2) {
        (void)win;
        frames_at_start = view->read().renders;
        started = app2.now();
        view->update(app2, [](Moving& m, Context<Moving>& c) {
          m.progress.animate_to(1.0f, c.app().now());
          c.notify();
        });
        // Counted until the movement ends.
        app2.spawn([&](App& app3) -> Task<void> {
          co_await app3.timer(std::chrono::milliseconds(2000));
          fps = static_cast<double>(view->read().renders - frames_at_start) /
                std::chrono::duration<double>(app3.now() - started).count();
          app3.quit();
        }).detach();
      });
    });
  });
  std::printf("fps %.2f\n", fps);
  return fps > 0 ? 0 : 1;
}

// Runs this program with `args` and returns its output.
std::string run_child(const char* self, const std::string& args) {
  std::string out;
  FILE* p = popen((std::string("'") + self + "' " + args).c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

std::optional<std::vector<double>> field(const std::string& out, const std::string& name) {
  const auto at = out.find(name + " ");
  if (at == std::string::npos) return std::nullopt;
  std::vector<double> v;
  const char* s = out.c_str() + at + name.size();
  char* end = nullptr;
  for (double d = std::strtod(s, &end); end != s; d = std::strtod(s, &end)) {
    v.push_back(d);
    s = end;
    if (*s == '\n') break;
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--blank") return run_blank();
  if (argc > 2 && std::string(argv[1]) == "--screen") return run_screen(std::max(10, std::atoi(argv[2])));
  if (argc > 2 && std::string(argv[1]) == "--animate") return run_animation(std::string(argv[2]) == "fade");
  if (argc > 3 && std::string(argv[1]) == "--notch")
    return run_notch(std::atoi(argv[2]), std::max(10, std::atoi(argv[3])));
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;
  auto xvfb = qh_testkit::Xvfb::start("1280x1024x24");
  if (!xvfb) {
    fmt::print(stderr, "{}\n", xvfb.error());
    return 1;
  }
  xvfb->use_for_this_process();
  const std::string blank = run_child(argv[0], "--blank");
  const std::string screen = run_child(argv[0], "--screen " + std::to_string(frames));
  const auto blank_rss = field(blank, "rss_kb");
  const auto screen_rss = field(screen, "rss_kb");
  const auto hover = field(screen, "hover");
  const auto notified = field(screen, "notified");
  const auto paint = field(screen, "paint");
  const auto layouts = field(screen, "hover_layouts");
  const auto shown = field(screen, "shown_differing");
  const auto blank_before = field(blank, "before_window_kb");
  const auto screen_before = field(screen, "before_window_kb");
  if (!blank_rss || !screen_rss || !hover || hover->size() < 3 || !notified || notified->size() < 3 || !layouts || !blank_before || !screen_before ||
      !paint || paint->empty() || !shown || shown->size() < 2) {
    fmt::print(stderr, "a child failed:\n{}\n{}\n", blank, screen);
    return 1;
  }
  fmt::print("launcher screen, 1000 x 700 on llvmpipe, {} frames each\n", frames);
  fmt::print("hover frame (repaint, draw and show the changed parts): median {:.2f} ms, p90 {:.2f} ms, min {:.2f} ms; "
             "layouts during hover: {:.0f} (goal: median < 8 ms; earlier: 9.24 ms drawing and swapping whole frames, "
             "before that 20-29 ms with a full layout on every hover change)\n",
             (*hover)[0], (*hover)[1], (*hover)[2], (*layouts)[0]);
  fmt::print("  of which painting the kept layout (CPU): median {:.3f} ms; the rest is drawing and swapping on llvmpipe\n",
             (*paint)[0]);
  fmt::print("  the window as shown after the frames, against a whole frame of the same scene drawn offscreen: {:.0f} "
             "pixels differ, {:.0f} by more than one level\n",
             (*shown)[0], (*shown)[1]);
  fmt::print("frame after a notify with nothing changed (render, layout copied, paint, draw): median {:.2f} ms, "
             "p90 {:.2f} ms\n",
             (*notified)[0], (*notified)[1]);
  for (const int rows : {30, 300, 1000}) {
    const std::string out = run_child(argv[0], "--notch " + std::to_string(rows) + " " + std::to_string(frames));
    const auto notch = field(out, "notch");
    if (!notch || notch->size() < 5) {
      fmt::print(stderr, "a child failed:\n{}\n", out);
      return 1;
    }
    fmt::print("wheel notch over {} rows: main thread CPU median {:.2f} ms, p90 {:.2f} ms; whole frame with glFinish "
               "median {:.2f} ms, p90 {:.2f} ms; layouts during the notches: {:.0f}\n",
               rows, (*notch)[0], (*notch)[1], (*notch)[2], (*notch)[3], (*notch)[4]);
  }
  for (const char* kind : {"box", "fade"}) {
    const std::string out = run_child(argv[0], std::string("--animate ") + kind);
    const auto fps = field(out, "fps");
    if (!fps || fps->empty()) {
      fmt::print(stderr, "a child failed:\n{}\n", out);
      return 1;
    }
    fmt::print("animation over the screen ({}): {:.1f} frames per second (goal: 58-60)\n",
               std::string(kind) == "box" ? "a moving box" : "a fading panel", (*fps)[0]);
  }
  if (blank_rss->size() < 3 || screen_rss->size() < 3) return 1;
  auto mb = [](double kb) { return kb / 1024; };
  fmt::print("resident: blank SDL window with a GL 3.3 context {:.1f} MB, launcher screen {:.1f} MB, difference "
             "{:.1f} MB (goal: < 30 MB; earlier 31.8 MB, all five programs built and the compiler's heap kept)\n",
             mb((*blank_rss)[0]), mb((*screen_rss)[0]), mb((*screen_rss)[0] - (*blank_rss)[0]));
  fmt::print("  of the difference: anonymous {:.1f} MB (heap, driver data), file-backed {:.1f} MB (library code, "
             "mostly the shader compiler's)\n",
             mb((*screen_rss)[1] - (*blank_rss)[1]), mb((*screen_rss)[2] - (*blank_rss)[2]));
  fmt::print("  before either window opened (SDL up; the screen's process also has its fonts and text system): "
             "blank {:.1f} MB, screen {:.1f} MB\n",
             mb((*blank_before)[0]), mb((*screen_before)[0]));
  return 0;
}
