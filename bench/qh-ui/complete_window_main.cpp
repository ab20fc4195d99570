// Frames of the complete main window in a real 1000 × 700 window on Mesa's
// llvmpipe, on a private desktop (Xvfb and openbox) this program starts:
// everything in place (20 news posts, the first expanded with its three
// pictures, a signed-in account with its face, a launch at 42 % on the Play
// button, the server online), the winter background moving, at scale 1 and
// 1.5; once more with the add-ons dialog open over it.
//
// Each state runs in its own process (this program with --window): after
// 4 s for the pictures and the entrances to settle, it draws whole frames one
// after the other (each marks the window dirty and draws it at once: the
// views rendered, laid out and painted, then drawn, and glFinish), after ten
// unmeasured ones. The background is the same in every run: its snow and
// glow come from a fixed seed, and the application's clock stands, for each
// frame, a sixtieth of a second after the one before, from 3 s into the
// background's motion (so two runs of one build draw the same frames and
// count nearly the same instructions). Per frame:
//   - scene: from its start to the moment the window hands its scene to GL
//     (SDL_GL_MakeCurrent, interposed below): render, layout and paint;
//   - GL: from there to the end of glFinish: drawing and showing the parts
//     that changed (the background moves everywhere).
// Medians and 90th percentiles of 200 frames (the count is the argument).
// bench/qh-gui's launcher-like screen (qh-gui-screen-bench --screen) runs on
// the same desktop for comparison. Instruction counts of the measured frames
// alone, one state at a time, on a desktop of your own (DISPLAY set):
//   QH_BENCH_SETTLE_S=60 LP_NUM_THREADS=0 valgrind --tool=callgrind --collect-atstart=no
//     --toggle-collect='qh_bench_measure_frames*' qh-ui-complete-window-bench --window 1 plain 20
//   (one command)
//   callgrind_annotate --inclusive=yes callgrind.out.<pid> | grep -E 'measure_frames|present'
//
//   qh-ui-complete-window-bench [frames]
//
// Goals: median frame under 8 ms, scene under 4 ms, on a quiet machine, for
// the window at 1000 × 700 (scale 1), with and without the dialog; the
// figures at scale 1.5 (1500 × 1050 device pixels) are judged beside them.
#include <SDL.h>
#include <dlfcn.h>
#include <epoxy/gl.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <qh_gui/app.hpp>
#include <qh_gui/audio.hpp>
#include <qh_gui/native.hpp>
#include <qh_gui/sdl_platform.hpp>
#include <qh_gui/text.hpp>
#include <qh_testkit/desktop.hpp>
#include <qh_testkit/fake_core.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include "dialogs_scene.hpp"
#include "main_scenes.hpp"
#include "play_scenes.hpp"
#include "qh_ui/run.hpp"
#include "qh_ui/state/background.hpp"
#include "qh_ui/state/overlay.hpp"
#include "qh_ui/state/wyrand.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/windows.hpp"

namespace {

long long now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

// When the window last began handing a scene to GL.
long long g_present_start = 0;

}  // namespace

// Every frame the window draws starts its GL work here (qh-gui's SDL window
// makes its context current first); this program's definition comes before
// SDL's.
extern "C" int SDL_GL_MakeCurrent(SDL_Window* window, SDL_GLContext context) {
  using Real = int (*)(SDL_Window*, SDL_GLContext);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "SDL_GL_MakeCurrent"));
  g_present_start = now_ns();
  return real(window, context);
}

namespace {

using namespace std::chrono_literals;

constexpr int kPosts = 20;

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double p90_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

// Twenty posts, newest first; the first with three pictures and a long text.
std::vector<qh_core::content::NewsItem> posts() {
  std::vector<qh_core::content::NewsItem> list;
  for (int i = 0; i < kPosts; ++i) {
    qh_core::content::NewsItem p;
    p.id = std::to_string(1000 - i);
    p.title = "Обновление " + std::to_string(kPosts - i) + ": новые земли, ярмарка и правки баланса";
    p.timestamp = 1'765'000'000'000LL - static_cast<long long>(i) * 86'400'000LL;
    p.date = qh_core::content::format_news_date(p.timestamp);
    p.content = p.title + "\n\nНа сервере открылись **Северные земли**: три новых поселения, торговый тракт и "
                          "ярмарка по выходным. Подробности в [вики](https://wiki.example.org/north).\n\n"
                          "- поправлен баланс зачарований\n- ускорена загрузка мира\n- исправлены мелкие ошибки";
    if (i == 0) {
      for (int k = 0; k < 3; ++k) p.images.push_back("https://cdn.example.org/news/" + std::to_string(k) + ".bmp");
      for (int k = 0; k < 6; ++k)
        p.content += "\n\nЖители поселений выбрали старост, а гильдии открыли приём новичков. Вечером у костра "
                     "рассказывают о древних руинах за перевалом.";
    }
    p.author = "Квендархольм";
    list.push_back(std::move(p));
  }
  return list;
}

// The fake core's answers for the complete window.
void prepare(qh_testkit::FakeCore& core) {
  core.check_and_update_launcher_op.answer_always(qh_core::startup::StartupOutcome{});
  core.request_shutdown_op.answer_always({});
  qh_ui_shots::prepare_main_core("play-signed-in", core);
  core.get_settings_op.answer_always(qh_core::settings::Settings{});
  core.get_system_memory_mb_op.answer_always(16384);
  core.get_news_op.answer_always(posts());
  core.fetch_bytes_op.answer_always(qh_core::RemoteImage{qh_ui_shots::scene_picture(1280, 720), qh_core::ImageKind::Bmp});
  qh_core::servers::ServerStatus online;
  online.online = true;
  online.players_online = 42;
  online.players_max = 100;
  core.ping_server_op.answer_always(online);
  core.take_last_crash_op.answer_always(std::optional<std::string>());
  core.get_pending_changelog_op.answer_always({});
  core.get_installed_game_version_op.answer_always(std::optional<std::string>("1.21.1"));
  qh_ui_shots::prepare_dialog_core("dialog-addons", core);
}

struct Frames {
  std::vector<double> scene;
  std::vector<double> gl;
  std::vector<double> whole;
};

constexpr qh_gui::Duration kFrameStep = std::chrono::duration_cast<qh_gui::Duration>(std::chrono::duration<double>(1.0 / 60));

// `count` whole frames of `w`, one after the other: the views rendered, laid
// out and painted, then drawn and finished; the clock stands at `first` for
// the first, a sixtieth of a second later for each next one. Timed into
// `frames` when given.
void draw_frames(qh_gui::Window& w, qh_ui_shots::ShotClock& clock, qh_gui::Instant first, int count, Frames* frames) {
  glFinish();
  for (int i = 0; i < count; ++i) {
    clock.hold_at(first + i * kFrameStep);
    const long long start = now_ns();
    w.mark_dirty();
    if (!w.draw_if_needed()) break;
    glFinish();
    const long long end = now_ns();
    if (frames == nullptr) continue;
    frames->scene.push_back(static_cast<double>(g_present_start - start) / 1e6);
    frames->gl.push_back(static_cast<double>(end - g_present_start) / 1e6);
    frames->whole.push_back(static_cast<double>(end - start) / 1e6);
  }
}

}  // namespace

// The measured frames (draw_frames), in a function of their own so that a
// profiler can count only these:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='qh_bench_measure_frames*' ...
[[gnu::noinline]] void qh_bench_measure_frames(qh_gui::Window& w, qh_ui_shots::ShotClock& clock, qh_gui::Instant first,
                                               int count, Frames& frames) {
  draw_frames(w, clock, first, count, &frames);
}

namespace {

// The child: one state, `count` frames; prints "scene", "gl" and "frame" lines
// (median and 90th percentile in ms).
int run_window(float scale, bool dialog, int count) {
  auto text = std::make_shared<qh_gui::TextSystem>();
  auto platform = qh_gui::make_sdl_platform({.scale = scale, .glyphs = text});
  if (!platform) {
    std::fprintf(stderr, "no display: %s\n", platform.error().c_str());
    return 1;
  }
  auto clock = std::make_unique<qh_ui_shots::ShotClock>(std::move(*platform));
  qh_ui_shots::ShotClock& bench_clock = *clock;
  auto core = std::make_shared<qh_testkit::FakeCore>();
  prepare(*core);
  // The snow and the glow's wandering, the same in every run.
  qh_ui::state::thread_wyrand() = qh_ui::state::Wyrand(qh_ui_shots::kWinterSeed);
  Frames frames;
  bool done = false;
  qh_gui::App app(std::move(clock));
  app.run([&](qh_gui::App& cx) {
    qh_gui::install_text_system(cx, text);
    qh_ui::start(cx, core, std::nullopt, std::nullopt,
                 {.reduced_motion = false,
                  .audio = std::make_shared<qh_gui::FakeAudio>(),
                  .boxes = std::make_shared<qh_gui::FakeMessageBoxes>()});
    // QH_BENCH_SETTLE_S: a longer wait, for runs under a profiler.
    const char* settle_s = std::getenv("QH_BENCH_SETTLE_S");
    const std::chrono::seconds settle = settle_s != nullptr ? std::chrono::seconds(std::atoi(settle_s)) : 4s;
    cx.spawn([&, dialog, count, settle](qh_gui::App& a) -> qh_gui::Task<void> {
        const auto s = qh_ui::stores::Stores::get(a);
        using Kind = qh_ui::state::news::Posts::Kind;
        while (!qh_ui::windows::windows(a).main || s.news.read().posts.kind != Kind::Loaded)
          co_await a.timer(20ms);
        qh_ui_shots::prepare_main_stores("play-progress", a);
        s.news.update(a, [](qh_ui::state::news::NewsStore& n, auto& ncx) { (void)n.toggle_post(0, ncx); });
        if (dialog) {
          s.overlay.update(a, [](qh_ui::state::overlay::OverlayStore& o, auto& ocx) {
            o.open_overlay(qh_ui::state::overlay::Overlay::Addons, ocx);
          });
        }
        co_await a.timer(settle);
        qh_gui::Window* w = a.find_window(*qh_ui::windows::windows(a).main);
        if (w != nullptr && s.background.read().running_since) {
          // From here on the background stands as it does 3 s after it began
          // to move with the glow's fixed seed, whenever this is; the rest of
          // the window has settled. Ten frames before the measured ones
          // bring what the renderer keeps between frames up to date.
          constexpr int kWarmUp = 10;
          const qh_gui::Instant first = a.now() + kWarmUp * kFrameStep;
          s.background.update(a, [&](qh_ui::state::background::BackgroundStore& b, auto&) {
            b.glow = qh_ui::state::background::GlowMotion::cycling(first - 3s, qh_ui_shots::kWinterSeed);
            b.running_since = first - 3s;
            b.running_total = {};
          });
          draw_frames(*w, bench_clock, first - kWarmUp * kFrameStep, kWarmUp, nullptr);
          qh_bench_measure_frames(*w, bench_clock, first, count, frames);
          done = true;
        }
        a.quit();
      }).detach();
  });
  if (!done || frames.whole.empty()) {
    std::fprintf(stderr, "the main window drew no frames, or its background never moved\n");
    return 1;
  }
  std::printf("scene %.3f %.3f\ngl %.3f %.3f\nframe %.3f %.3f\n", median_of(frames.scene), p90_of(frames.scene),
              median_of(frames.gl), p90_of(frames.gl), median_of(frames.whole), p90_of(frames.whole));
  return 0;
}

// The numbers after `key` on its line of `text`.
std::vector<double> field(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(key + " ")) continue;
    std::istringstream words(line.substr(key.size()));
    std::vector<double> v;
    for (double d = 0; words >> d;) v.push_back(d);
    return v;
  }
  return {};
}

std::string read_all(const std::filesystem::path& p) {
  std::ostringstream text;
  text << std::ifstream(p).rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--window")
    return run_window(std::strtof(argv[2], nullptr), std::string(argv[3]) == "dialog", std::max(10, std::atoi(argv[4])));
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  auto desktop = qh_testkit::Desktop::start("1920x1080x24");
  if (!desktop) {
    std::fprintf(stderr, "%s\n", desktop.error().c_str());
    return 1;
  }
  qh_testkit::ScratchDir scratch("qh-ui-complete-window-bench");
  std::vector<std::string> env = desktop->environment();
  env.push_back("SDL_AUDIODRIVER=dummy");
  env.push_back("QH_FORCE_WINTER=1");
  for (const std::string v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR"}) {
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(v + "="); });
    env.push_back(v + "=" + scratch.path().string());
  }

  // Runs `argv` on the desktop, activating the launcher's window of `width`
  // if given (the background moves only in the active window); its output.
  auto run_child = [&](const std::vector<std::string>& child_argv, int width) -> std::string {
    const auto out = scratch.path() / "child.out";
    auto child = qh_testkit::Child::start(child_argv, env, out);
    if (!child) return "";
    if (width > 0) {
      if (auto w = desktop->wait_for_window(
              qh_ui::windows::kAppId, [&](const qh_testkit::ShownWindow& s) { return s.viewable && s.width == width; },
              60s))
        (void)desktop->activate(w->id);
    }
    (void)child->wait_exit(300s);
    return read_all(out);
  };

  std::printf("complete main window, 1000 x 700 logical on llvmpipe, winter background moving, %d frames back to "
              "back per state (ms: median, 90th percentile)\n",
              count);
  bool ok[2] = {true, true};  // at scale 1, at scale 1.5
  for (const float scale : {1.0f, 1.5f}) {
    for (const bool dialog : {false, true}) {
      const std::string out =
          run_child({argv[0], "--window", scale == 1.0f ? "1" : "1.5", dialog ? "dialog" : "plain", std::to_string(count)},
                    static_cast<int>(1000 * scale));
      const auto scene = field(out, "scene");
      const auto gl = field(out, "gl");
      const auto frame = field(out, "frame");
      if (scene.size() < 2 || gl.size() < 2 || frame.size() < 2) {
        std::fprintf(stderr, "a child failed:\n%s\n", out.c_str());
        return 1;
      }
      std::printf("scale %.1f, %-22s frame %6.2f (p90 %6.2f); scene %5.2f (p90 %5.2f); GL %5.2f (p90 %5.2f)\n", scale,
                  dialog ? "add-ons dialog open:" : "main window:", frame[0], frame[1], scene[0], scene[1], gl[0], gl[1]);
      std::fflush(stdout);
      bool& at_scale = ok[scale == 1.0f ? 0 : 1];
      at_scale = at_scale && frame[0] < 8 && scene[0] < 4;
    }
  }
#ifdef QH_GUI_SCREEN_BENCH
  const std::string screen = run_child({QH_GUI_SCREEN_BENCH, "--screen", std::to_string(count)}, 0);
  const auto hover = field(screen, "hover");
  const auto notified = field(screen, "notified");
  if (hover.size() >= 2 && notified.size() >= 2)
    std::printf("beside it, bench/qh-gui's launcher-like screen (nothing moving): hover frame median %.2f (p90 %.2f), "
                "frame after a notify median %.2f (p90 %.2f)\n",
                hover[0], hover[1], notified[0], notified[1]);
#endif
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::printf("median frame under 8 ms and scene under 4 ms at 1000 x 700 (scale 1), both states: %s; at scale 1.5: %s\n",
              ok[0] ? "yes" : "NO", ok[1] ? "yes" : "NO");
  return ok[0] ? 0 : 3;
}
