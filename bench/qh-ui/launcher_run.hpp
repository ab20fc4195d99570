// What the launcher benchmarks share: a private desktop (1920 × 1080) with
// the demo service and a scratch folder, the launcher started there with a
// fresh profile and the swap shim (swap_shim.c) preloaded, and the shim's
// log read back.
//
//   qh_bench::Stage stage("qh-ui-x-bench");
//   if (!stage.start()) return 1;                   // says what is missing
//   qh_bench::LauncherRun run{*stage.desktop, *stage.service, stage.scratch.path() / "run-1"};
//   auto child = run.start({"QH_FORCE_WINTER=1"});
//   auto frames = qh_bench::read_frames(run.frames_log());
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <qh_testkit/demo_service.hpp>
#include <qh_testkit/desktop.hpp>
#include <qh_testkit/scratch_dir.hpp>

namespace qh_bench {

namespace fs = std::filesystem;

inline long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One line of the shim's log: "<ns> swap|put|frame <a> <b>".
struct FrameLine {
  long long t = 0;
  std::string how;
  long long a = 0;  // width, or a frame's time in ns
  long long b = 0;  // height
};

inline std::vector<FrameLine> read_frames(const fs::path& log) {
  std::vector<FrameLine> lines;
  std::ifstream in(log);
  for (FrameLine l; in >> l.t >> l.how >> l.a >> l.b;) lines.push_back(l);
  return lines;
}

// The first frame of a window of that size in the shim's log, in ms after `start`.
inline std::optional<double> first_frame(const fs::path& log, long long start, int width, int height) {
  for (const FrameLine& l : read_frames(log)) {
    if (l.how != "frame" && l.a == width && l.b == height) return static_cast<double>(l.t - start) / 1e6;
  }
  return std::nullopt;
}

// The environment of a program under the shim, logging into `log`.
inline std::vector<std::string> shim_environment(const qh_testkit::Desktop& desktop, const fs::path& log) {
  std::vector<std::string> e = desktop.environment();
  e.push_back("SDL_AUDIODRIVER=dummy");
  e.push_back(std::string("LD_PRELOAD=") + QH_SWAP_SHIM);
  e.push_back("QH_SWAP_LOG=" + log.string());
  return e;
}

// NAME=value entries put into `env`, in place of any of the same name.
inline void set_variables(std::vector<std::string>& env, const std::vector<std::string>& values) {
  for (const std::string& v : values) {
    std::erase_if(env, [&](const std::string& x) { return x.starts_with(v.substr(0, v.find('=') + 1)); });
    env.push_back(v);
  }
}

// A launcher run in `dir`: its own home, configuration, data, runtime and
// temporary folders, the demo service's configuration, the shim's log in
// dir/frames.log and its output in dir/launcher.out.
struct LauncherRun {
  const qh_testkit::Desktop& desktop;
  const qh_testkit::DemoService& service;
  fs::path dir;

  [[nodiscard]] fs::path frames_log() const { return dir / "frames.log"; }

  std::optional<qh_testkit::Child> start(const std::vector<std::string>& extra = {}) const {
    for (const char* d : {"home", "config", "data", "tmp", "run"}) fs::create_directories(dir / d);
    fs::permissions(dir / "run", fs::perms::owner_all);
    std::vector<std::string> e = shim_environment(desktop, frames_log());
    set_variables(e, {"QH_DEMO_CONFIG=" + service.config_path().string(), "HOME=" + (dir / "home").string(),
                      "XDG_CONFIG_HOME=" + (dir / "config").string(), "XDG_DATA_HOME=" + (dir / "data").string(),
                      "XDG_RUNTIME_DIR=" + (dir / "run").string(), "TMPDIR=" + (dir / "tmp").string()});
    set_variables(e, extra);
    std::vector<std::string> argv;
    if (const char* wrapper = std::getenv("QH_BENCH_WRAPPER")) {
      std::istringstream words(wrapper);
      for (std::string w; words >> w;) argv.push_back(w);
    }
    argv.emplace_back(QH_LAUNCHER_EXE);
    auto child = qh_testkit::Child::start(argv, e, dir / "launcher.out");
    if (!child) return std::nullopt;
    return std::move(*child);
  }
};

// The desktop, the scratch folder and the demo service of one benchmark run.
struct Stage {
  explicit Stage(const char* name) : scratch(name) {}

  // Starts the desktop and the service; prints what failed.
  bool start() {
    auto d = qh_testkit::Desktop::start("1920x1080x24");
    if (!d) {
      std::fprintf(stderr, "%s\n", d.error().c_str());
      return false;
    }
    desktop.emplace(std::move(*d));
    auto s = qh_testkit::DemoService::start({.dir = scratch.path() / "service"});
    if (!s) {
      std::fprintf(stderr, "demo service: %s\n", s.error().c_str());
      return false;
    }
    service = std::move(*s);
    return true;
  }

  std::optional<qh_testkit::Desktop> desktop;
  qh_testkit::ScratchDir scratch;
  std::unique_ptr<qh_testkit::DemoService> service;
};

}  // namespace qh_bench
