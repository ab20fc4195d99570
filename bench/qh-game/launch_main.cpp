// From Play (the launch command's body) to the spawned game, with the stand-in
// game: on the offline road from the saved start command, and on the online road
// with an up-to-date game (the synchronisation benchmark's synthetic game, served
// from memory by the HTTPS stand-in on 127.0.0.1; one first synchronisation is
// not timed; the stand-in runs in a child process). Goal: under 300 ms on both roads.
//
//   qh-launch-bench [runs=5] [assets=3000] [asset KiB=64]
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <qh_core/core_state.hpp>
#include <qh_core/launch.hpp>
#include <qh_log/init.hpp>
#include <qh_net/setup.hpp>
#include <qh_rt/runtime.hpp>
#include <qh_security/signature.hpp>
#include <qh_testkit/fake_game.hpp>
#include <qh_testkit/game.hpp>

#include "../common/timing.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Plays `runs` times; the milliseconds from the call to the spawn, or nothing on a failure.
std::optional<std::vector<double>> play(qh_rt::Runtime& rt, const std::shared_ptr<qh_core::CoreState>& state,
                                        const qh_core::launch::LaunchContext& context, int runs, bool offline) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = qh_bench::Clock::now();
    auto guard = qh_core::launch::try_begin_launch(state);
    if (!guard) return std::nullopt;
    auto r = rt.block_on(qh_core::launch::start_game(state, {.username = "Steve"}, std::move(*guard), context));
    const double ms = qh_bench::seconds_since(start) * 1000;
    if (!r || *r != offline) {
      std::printf("launch failed: %s\n", r ? "wrong road" : r.error().message.c_str());
      return std::nullopt;
    }
    times.push_back(ms);
    if (!qh_bench::wait_until([&] { return !state->game->running(); }, 30s)) return std::nullopt;
  }
  return times;
}

void write_file(const fs::path& path) { std::ofstream(path) << "1"; }

void print(const char* road, const std::vector<double>& times) {
  const auto s = qh_bench::spread_of(times);
  std::printf("Play to spawn, %s: median %.1f ms (low %.1f, high %.1f, %zu runs); goal < 300 ms\n", road, s.median,
              s.low, s.high, times.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const int assets = argc > 2 ? std::atoi(argv[2]) : 3000;
  const std::size_t asset_kib = argc > 3 ? std::stoul(argv[3]) : 64;
  char tmpl[] = "/tmp/qh-launch-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  qh_paths::node::AppPaths paths{root / "data", root / "home", root / "home" / "game", root / "data" / "logs",
                                 root / "tmp"};
  for (const auto& d : {paths.data_dir, paths.home_dir, paths.game_dir, paths.logs_dir, paths.temp_dir})
    fs::create_directories(d);
  qh_testkit::install_fake_game(paths.home_dir);
  ::setenv("PATH", (root / "no-java").c_str(), 1);  // no Java on PATH
  ::unsetenv("JAVA_HOME");

  auto ca = qh_testkit::TestCa::create("Bench Root");
  auto leaf = ca.issue({.ips = {"127.0.0.1"}});
  auto signer = qh_testkit::Signer::generate();
  (void)qh_security::configure_public_key(signer.public_key_text());
  const fs::path api_down = root / "api-down";  // while it exists the server check fails

  // The stand-in runs in a process of its own, so that the game it holds in memory
  // does not weigh on the launcher's process (and on the spawn of the game).
  int port_pipe[2];
  if (::pipe(port_pipe) != 0) return 1;
  const pid_t server_pid = ::fork();
  if (server_pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(port_pipe[0]);
    qh_testkit::HttpsServer server({.cert = leaf, .threads = 8});
    const std::string base = "https://127.0.0.1:" + std::to_string(server.port());
    qh_testkit::GameShape shape;
    shape.libraries = 100;
    shape.library_size = 1 << 20;
    shape.native_archives = 4;
    shape.native_size = 256 << 10;
    shape.assets = assets;
    shape.asset_size = asset_kib << 10;
    shape.mods = 0;
    shape.java = false;
    const auto game = qh_testkit::SyntheticGame::make(shape, signer, base);
    // The synthetic client.jar is not a game: the command names the stand-in game's jar.
    nlohmann::ordered_json command;
    command["linux"] = "-cp " + qh_testkit::fake_game_jar().string() + " FakeGame exit 0";
    const std::string start_command = signer.sign_start_command(command).dump();
    server.set_handler([&](const qh_testkit::Request& r) {
      const std::string path = r.target.substr(0, r.target.find('?'));
      if (path == "/meta/launcher-version") return qh_testkit::Reply::text(fs::exists(api_down) ? 503 : 200, "{}");
      if (path == "/meta/start") return qh_testkit::Reply::text(200, start_command);
      return game.serve(r);
    });
    const std::uint16_t port = server.port();
    if (::write(port_pipe[1], &port, sizeof port) != sizeof port) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(port_pipe[1]);
  std::uint16_t port = 0;
  if (server_pid < 0 || ::read(port_pipe[0], &port, sizeof port) != sizeof port) return 1;
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  auto log = qh_log::init(paths.logs_dir, paths.temp_dir);

  qh_rt::Runtime rt;
  qh_net::NetConfig cfg;
  cfg.api_base_url = base;
  cfg.extra_root_files = {ca.write_pem(root / "ca.pem")};
  cfg.use_system_roots = false;
  cfg.trust = {{"quendarholm.test"}, "127.0.0.1"};
  cfg.pins = {leaf.cert_pin(), {"", "", ""}};
  cfg.publisher_hosts[2] = "127.0.0.1:" + std::to_string(port);
  auto api = qh_net::build_api_context(cfg);
  if (!api) {
    std::printf("%s\n", api.error().c_str());
    return 1;
  }
  auto state = std::make_shared<qh_core::CoreState>();
  state->paths = paths;
  state->api = *api;
  state->http = api->client;
  state->http_no_redirect = api->no_redirect_client;
  state->hash_cache = std::make_shared<qh_hash::cache::HashCache>(paths.home_dir / ".hash_cache.json");
  state->default_server_address = "127.0.0.1:25565";
  state->window_state.set(qh_core::WindowState::EventsOff);  // no window

  // The product's neighbours; the game has no Java archive, so the Java step is
  // told that the system has one (the game runs on the stand-in game's Java link).
  auto context = qh_core::launch::product_launch_context();
  context.find_system_java = [](qh_core::CoreState&) { return true; };

  {
    const auto start = qh_bench::Clock::now();
    if (!play(rt, state, context, 1, false)) return 1;
    std::printf("first online launch (synchronisation of an empty home, %d assets of %zu KiB): %.0f ms\n", assets,
                asset_kib, qh_bench::seconds_since(start) * 1000);
  }
  auto online = play(rt, state, context, runs, false);
  if (!online) return 1;
  print("online road, game up to date", *online);

  write_file(api_down);
  state->server_check.set(std::nullopt);  // the last successful check is not reused
  auto offline = play(rt, state, context, runs, true);
  if (!offline) return 1;
  print("offline road", *offline);

  ::kill(server_pid, SIGKILL);
  ::waitpid(server_pid, nullptr, 0);
  rt.shutdown();
  qh_core::release_clients(*state);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
