// The main window at work, against the demo service on a private desktop
// (Xvfb and openbox, Mesa's llvmpipe), at 1000 × 700:
//   - frame time while the winter background animates (snow, dots and the
//     wandering glow, motion allowed): the time each frame took to make, from
//     the swap shim's "frame" lines (swap_shim.c), over 5 s once 3 s have
//     passed after the first frame; median and 90th percentile;
//   - frames shown in 10 s once settled, with the desktop's animations off
//     (GNOME's enable-animations false, through GLib's keyfile settings) and
//     the server online: none is the goal;
//   - resident memory of the launcher with the main window open minus that of
//     a bare SDL window of the same size with an OpenGL 3.3 context, in
//     alternating runs (bare, launcher, ...), each read 3 s after its first
//     frame; medians.
//
//   qh-ui-main-window-bench [runs]     (memory runs, 5 by default)
//   qh-ui-main-window-bench 5 memory    (the memory runs alone)
//   QH_BENCH_SMAPS=/tmp/smaps qh-ui-main-window-bench 1
//                                      (each memory run's /proc/<pid>/smaps kept there)
//
// Prints the figures, the goals (frame time under 8 ms, no frame, memory
// under 40 MB more than the bare window) and the machine load; the goals
// hold only on a quiet machine.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <qh_testkit/demo_service.hpp>
#include <qh_testkit/desktop.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include "launcher_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qh_bench::FrameLine;
using qh_bench::median;
using qh_bench::monotonic_ns;

constexpr const char* kAppId = "com.quendarholm.launcher";
constexpr int kWidth = 1000;
constexpr int kHeight = 700;

// VmRSS of `pid` in MB.
std::optional<double> resident_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string key; in >> key;) {
    if (key == "VmRSS:") {
      double kb = 0;
      in >> kb;
      return kb / 1024;
    }
    std::getline(in, key);
  }
  return std::nullopt;
}

// With QH_BENCH_SMAPS set to a folder, /proc/<pid>/smaps of `pid` is copied
// there as <name>.smaps, to break the resident memory down by mapping.
void keep_smaps(pid_t pid, const std::string& name) {
  const char* dir = std::getenv("QH_BENCH_SMAPS");
  if (dir == nullptr || *dir == 0) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Read, not copied: the kernel gives /proc files no size.
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::ofstream(fs::path(dir) / (name + ".smaps")) << in.rdbuf();
}

// The first main-window frame's time (ns, monotonic) in the log, within `limit`.
std::optional<long long> wait_first_frame(const fs::path& log, std::chrono::seconds limit) {
  std::optional<long long> seen;
  qh_testkit::wait_until(
      [&] {
        for (const FrameLine& l : qh_bench::read_frames(log))
          if (l.how != "frame" && l.a == kWidth && l.b == kHeight) {
            seen = l.t;
            return true;
          }
        return false;
      },
      limit);
  return seen;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct Bench {
  qh_testkit::Desktop& desktop;
  qh_testkit::DemoService& service;
  fs::path root;
  int run = 0;

  qh_bench::LauncherRun next(const char* what) {
    return {desktop, service, root / (std::string(what) + "-" + std::to_string(++run))};
  }

  void close(qh_testkit::Child& child) {
    if (auto w = desktop.wait_for_window(kAppId, [](const auto& s) { return s.width == kWidth; }, 10s)) {
      (void)desktop.close_request(w->id);
    }
    if (!child.wait_exit(10s)) child.stop();
  }

  // Busy times (ms) of the frames in [first + 3 s, first + 8 s).
  std::optional<std::vector<double>> winter_frames() {
    const auto launch = next("winter");
    auto child = launch.start({"QH_FORCE_WINTER=1"});
    if (!child) return std::nullopt;
    (void)desktop.move_pointer(0, 0);
    const auto first = wait_first_frame(launch.frames_log(), 120s);
    if (!first) return std::nullopt;
    // The background moves only in the active window.
    if (auto w = desktop.wait_for_window(kAppId, [](const auto& s) { return s.width == kWidth; }, 10s)) {
      (void)desktop.activate(w->id);
    }
    const long long from = *first + 3'000'000'000LL;
    const long long to = from + 5'000'000'000LL;
    while (monotonic_ns() < to + 200'000'000LL) std::this_thread::sleep_for(100ms);
    std::vector<double> busy;
    int seen = 0;
    for (const FrameLine& l : qh_bench::read_frames(launch.frames_log())) {
      if (l.how == "frame" && l.t >= from && l.t < to) busy.push_back(static_cast<double>(l.a) / 1e6);
      if (l.how == "frame") ++seen;
    }
    if (busy.empty()) std::fprintf(stderr, "winter: %d frames in all, none in the measured 5 s\n", seen);
    close(*child);
    return busy;
  }

  // Frames in 10 s after the window has settled (no frame for 2 s, at most
  // 30 s after its first frame), with animations off.
  std::optional<std::pair<int, double>> quiet_frames() {
    const auto launch = next("quiet");
    const fs::path settings = launch.dir / "config" / "glib-2.0" / "settings";
    fs::create_directories(settings);
    std::ofstream(settings / "keyfile") << "[org/gnome/desktop/interface]\nenable-animations=false\n";
    auto child = launch.start({"GSETTINGS_BACKEND=keyfile"});
    if (!child) return std::nullopt;
    (void)desktop.move_pointer(0, 0);
    const auto first = wait_first_frame(launch.frames_log(), 120s);
    if (!first) return std::nullopt;
    auto last_frame = [&] {
      long long t = 0;
      for (const FrameLine& l : qh_bench::read_frames(launch.frames_log()))
        if (l.how == "frame") t = std::max(t, l.t);
      return t;
    };
    const long long limit = *first + 30'000'000'000LL;
    while (monotonic_ns() < limit && monotonic_ns() - last_frame() < 2'000'000'000LL) std::this_thread::sleep_for(100ms);
    const long long from = monotonic_ns();
    const double settled_after = static_cast<double>(from - *first) / 1e9;
    std::this_thread::sleep_for(10s);
    int frames = 0;
    for (const FrameLine& l : qh_bench::read_frames(launch.frames_log()))
      if (l.how == "frame" && l.t >= from) ++frames;
    close(*child);
    return std::pair{frames, settled_after};
  }

  // Resident MB of a bare window of the main window's size, 3 s after its frame.
  std::optional<double> bare_memory() {
    const fs::path log = root / ("bare-" + std::to_string(++run) + ".log");
    auto child = qh_testkit::Child::start({QH_BARE_WINDOW, "stay", std::to_string(kWidth), std::to_string(kHeight)},
                                          qh_bench::shim_environment(desktop, log), root / "bare.out");
    if (!child) return std::nullopt;
    const auto first = wait_first_frame(log, 60s);
    if (!first) return std::nullopt;
    std::this_thread::sleep_for(3s);
    const auto mb = resident_mb(child->pid());
    keep_smaps(child->pid(), "bare-" + std::to_string(run));
    child->stop();
    return mb;
  }

  // Resident MB of the launcher 3 s after the main window's first frame.
  std::optional<double> launcher_memory() {
    const auto launch = next("memory");
    auto child = launch.start();
    if (!child) return std::nullopt;
    const auto first = wait_first_frame(launch.frames_log(), 120s);
    if (!first) return std::nullopt;
    std::this_thread::sleep_for(3s);
    const auto mb = resident_mb(child->pid());
    keep_smaps(child->pid(), "launcher-" + std::to_string(run));
    close(*child);
    return mb;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  qh_bench::Stage stage("qh-ui-main-window-bench");
  if (!stage.start()) return 1;
  const fs::path& scratch_dir = stage.scratch.path();
  Bench bench{*stage.desktop, *stage.service, scratch_dir};

  // "memory" after the runs: the memory runs alone.
  const bool memory_only = argc > 2 && std::string_view(argv[2]) == "memory";
  bool frame_ok = true;
  bool quiet_ok = true;
  if (!memory_only) {
    const auto winter = bench.winter_frames();
    if (!winter || winter->empty()) {
      std::fprintf(stderr, "winter: no frames seen (output in %s)\n", scratch_dir.c_str());
      return 1;
    }
    const double frame_ms = median(*winter);
    std::printf("winter background: %zu frames in 5 s, frame time median %.2f ms, 90th percentile %.2f ms\n",
                winter->size(), frame_ms, percentile(*winter, 0.9));
    std::fflush(stdout);
    frame_ok = frame_ms < 8;

    const auto quiet = bench.quiet_frames();
    if (!quiet) {
      std::fprintf(stderr, "animations off: no main window (output in %s)\n", scratch_dir.c_str());
      return 1;
    }
    std::printf("animations off, server online: %d frames in 10 s (settled %.1f s after the first frame)\n",
                quiet->first, quiet->second);
    std::fflush(stdout);
    quiet_ok = quiet->first == 0;
  }

  std::vector<double> bare;
  std::vector<double> launcher;
  for (int i = 0; i < runs; ++i) {
    const auto b = bench.bare_memory();
    const auto l = bench.launcher_memory();
    if (!b || !l) {
      std::fprintf(stderr, "memory run %d: no frame seen (output in %s)\n", i + 1, scratch_dir.c_str());
      return 1;
    }
    std::printf("memory run %d: bare window %.1f MB, launcher %.1f MB\n", i + 1, *b, *l);
    std::fflush(stdout);
    bare.push_back(*b);
    launcher.push_back(*l);
  }
  const double extra = median(launcher) - median(bare);
  std::printf("median of %d: bare window %.1f MB, launcher %.1f MB, difference %.1f MB\n", runs, median(bare),
              median(launcher), extra);
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  const bool memory_ok = extra < 40;
  std::printf("frame time under 8 ms: %s; no frame in 10 s: %s; memory under bare + 40 MB: %s\n",
              frame_ok ? "yes" : "NO", quiet_ok ? "yes" : "NO", memory_ok ? "yes" : "NO");
  return frame_ok && quiet_ok && memory_ok ? 0 : 3;
}
