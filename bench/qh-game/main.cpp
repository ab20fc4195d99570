// From the start of the game controller in a fresh core (no Java on PATH) to
// the spawned game process, on an up-to-date game: the first start (cold Java
// and GPU caches) and the later ones. Goal: under 300 ms.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <qh_core/core.hpp>
#include <qh_core/launch.hpp>
#include <qh_game/java.hpp>
#include <qh_log/init.hpp>
#include <qh_testkit/fake_game.hpp>

#include "../common/timing.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Resident memory from the kernel's status text: "VmRSS:   51200 kB" gives 51200, as stol skips
// the blanks and stops at the unit. Without such a line the result is -1.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/qh-game-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  qh_paths::node::AppPaths paths{root / "data", root / "home", root / "game", root / "logs", root / "tmp"};
  for (const auto& d : {paths.data_dir, paths.home_dir, paths.game_dir, paths.logs_dir, paths.temp_dir})
    fs::create_directories(d);
  qh_testkit::install_fake_game(paths.home_dir);
  ::setenv("PATH", (root / "no-java").c_str(), 1);  // no Java on PATH
  ::unsetenv("JAVA_HOME");
  auto log = qh_log::init(paths.logs_dir, paths.temp_dir);

  // One probe of Debian's JVM.
  {
    const auto start = qh_bench::Clock::now();
    const auto version = qh_game::java::probe_java_version(qh_testkit::debian_java(), {{"PATH", "/usr/bin:/bin"}});
    std::printf("probe of Debian's JVM (%s --version): %.0f ms, major %s\n", qh_testkit::debian_java().c_str(),
                qh_bench::seconds_since(start) * 1000, version ? std::to_string(*version).c_str() : "none");
  }

  qh_core::CoreConfig config;
  config.paths = paths;
  // The bench starts no server of its own, so nothing here answers for the API.
  config.api_base_url = "https://127.0.0.1:9";
  config.user_agent = "Quendarholm-Launcher/2.0.0";
  auto core = qh_core::Core::start(std::move(config));
  if (!core) {
    std::printf("core failed to start: %s\n", core.error().c_str());
    return 1;
  }
  auto state = (*core)->state();
  // Lets the start-up work settle before the memory is read; no timed span includes this pause.
  std::this_thread::sleep_for(200ms);
  std::printf("launcher RSS, core idle without window: %ld KiB\n", rss_kib());

  qh_game::controller::StartRequest request;
  // The game exits by itself, which the wait at the end of each round relies on.
  request.template_text = "-cp ${classpath} FakeGame exit 0";
  request.player_name = "Steve";
  request.options.username = "Steve";
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = qh_bench::Clock::now();
    auto r = qh_rt::spawn((*core)->runtime_handle(), qh_core::launch::start_game(state, request));
    // The start runs on the core's runtime; this one only blocks the main thread until it is
    // joined. It is built after the clock starts, so its set-up counts in the measured time.
    qh_rt::Runtime helper(qh_rt::RuntimeOptions{.worker_threads = 1});
    auto joined = helper.block_on(r.join());
    const double ms = qh_bench::seconds_since(start) * 1000;
    // Two layers can fail: the join of the task, and the start that the task returns.
    if (!joined || !*joined) {
      std::printf("start %d failed\n", i + 1);
      return 1;
    }
    times.push_back(ms);
    std::printf("start %d (%s): %.1f ms to spawn\n", i + 1, i == 0 ? "fresh core" : "caches warm", ms);
    // Waits outside the timed span, so that the next start does not meet a game still running.
    if (!qh_bench::wait_until([&] { return !state->game->running(); }, 30s)) return 1;
  }

  // Watching: a game that waits until it is ended.
  request.template_text = "-cp ${classpath} FakeGame record ${game_directory}/rec.json hang";
  // Not joined: the file that the game records shows that it is up.
  auto r = qh_rt::spawn((*core)->runtime_handle(), qh_core::launch::start_game(state, request));
  qh_bench::wait_until([&] { return fs::exists(paths.game_dir / "rec.json"); }, 30s);
  std::this_thread::sleep_for(300ms);
  std::printf("launcher RSS while watching the game: %ld KiB\n", rss_kib());
  // Cuts out the digits between the 7-character key and the next comma: in {"pid": 4242, the key
  // is at 1 and the comma at 12, so 12 - 1 - 7 = 4 characters are taken from 8. Without the key
  // the text stays empty and nothing is killed.
  const std::string pid_text = [&] {
    std::ifstream in(paths.data_dir / "game_process.json");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    const auto at = all.find("\"pid\": ");
    return at == std::string::npos ? std::string() : all.substr(at + 7, all.find(',', at) - at - 7);
  }();
  if (!pid_text.empty()) ::kill(static_cast<pid_t>(std::stol(pid_text)), SIGKILL);
  qh_bench::wait_until([&] { return !state->game->running(); }, 30s);

  // Leaves out the first start, made in the fresh core, when there are others: 5 runs give 4 warm
  // times. A single run stands for both figures.
  const auto s = qh_bench::spread_of(std::vector<double>(times.begin() + (times.size() > 1 ? 1 : 0), times.end()));
  std::printf("start to spawn: fresh core %.1f ms; warm median %.1f ms (low %.1f, high %.1f); goal < 300 ms\n",
              times.front(), s.median, s.low, s.high);
  // With an error code, a failed removal does not throw and the bench still ends with 0.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
