// Start-up of the launcher's windows against the demo service, beside a bare
// SDL window that presents one OpenGL frame: from the process start to the
// first frame of the splash, and to the first frame of the main window.
// Runs alternate (bare, launcher, bare, ...) on one private desktop (Xvfb and
// openbox, Mesa's llvmpipe); each launcher run has a fresh profile and ends
// through the main window's close request. Frame times come from the swap
// shim (swap_shim.c) preloaded into both programs; the launcher itself
// prints nothing.
//
//   qh-ui-startup-bench [runs]      (5 by default)
//   QH_BENCH_WRAPPER="/usr/bin/perf record -g -o /tmp/launcher.data --" qh-ui-startup-bench 1
//                                   (the launcher runs under that command: a profile)
//
// Prints each run, the medians, the machine load, and whether the splash's
// first frame came within the bare window's time + 300 ms and the main
// window's within 1 s after that.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <qh_testkit/demo_service.hpp>
#include <qh_testkit/desktop.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include "launcher_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAppId = "com.quendarholm.launcher";

using qh_bench::first_frame;
using qh_bench::median;
using qh_bench::monotonic_ns;

struct Bench {
  qh_testkit::Desktop& desktop;
  qh_testkit::DemoService& service;
  fs::path root;
  int run = 0;

  std::optional<double> bare() {
    const fs::path log = root / ("bare-" + std::to_string(++run) + ".log");
    const long long start = monotonic_ns();
    auto child = qh_testkit::Child::start({QH_BARE_WINDOW}, qh_bench::shim_environment(desktop, log), root / "bare.out");
    if (!child || child->wait_exit(60s) != std::optional<int>(0)) return std::nullopt;
    return first_frame(log, start, 400, 500);
  }

  // splash and main window, in ms after the start
  std::optional<std::pair<double, double>> launcher() {
    const qh_bench::LauncherRun launch{desktop, service, root / ("launcher-" + std::to_string(++run))};
    const fs::path dir = launch.dir;
    const long long start = monotonic_ns();
    auto child = launch.start();
    if (!child) return std::nullopt;
    std::optional<double> splash;
    std::optional<double> main;
    qh_testkit::wait_until(
        [&] {
          main = first_frame(dir / "frames.log", start, 1000, 700);
          return main.has_value();
        },
        60s);
    splash = first_frame(dir / "frames.log", start, 400, 500);
    if (auto w = desktop.wait_for_window(kAppId, [](const auto& s) { return s.width == 1000; }, 10s)) {
      (void)desktop.close_request(w->id);
    }
    if (!child->wait_exit(10s)) child->stop();
    if (!splash || !main) return std::nullopt;
    return std::pair{*splash, *main};
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  qh_bench::Stage stage("qh-ui-startup-bench");
  if (!stage.start()) return 1;
  const fs::path& scratch_dir = stage.scratch.path();
  Bench bench{*stage.desktop, *stage.service, scratch_dir};
  std::vector<double> bare;
  std::vector<double> splash;
  std::vector<double> main;
  for (int i = 0; i < runs; ++i) {
    const auto b = bench.bare();
    const auto l = bench.launcher();
    if (!b || !l) {
      std::fprintf(stderr, "run %d: no frame seen (output in %s)\n", i + 1, scratch_dir.c_str());
      return 1;
    }
    std::printf("run %d: bare window %.0f ms, splash %.0f ms, main window %.0f ms\n", i + 1, *b, l->first, l->second);
    std::fflush(stdout);
    bare.push_back(*b);
    splash.push_back(l->first);
    main.push_back(l->second);
  }
  const double mb = median(bare);
  const double ms = median(splash);
  const double mm = median(main);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("median of %d: bare window %.0f ms, splash %.0f ms (bare + %.0f), main window %.0f ms (splash + %.0f)\n",
              runs, mb, ms, ms - mb, mm, mm - ms);
  std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  const bool splash_ok = ms <= mb + 300;
  const bool main_ok = mm <= ms + 1000;
  std::printf("splash within bare + 300 ms: %s; main window within splash + 1 s: %s\n", splash_ok ? "yes" : "NO",
              main_ok ? "yes" : "NO");
  return splash_ok && main_ok ? 0 : 3;
}
