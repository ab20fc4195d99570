// Synchronisation benchmark: a synthetic game (about 3,000 asset objects, 100
// libraries, a few native archives, about 300 MB of distinct content) served from
// memory by the HTTPS stand-in on 127.0.0.1.
//
//   qh-sync-bench [--scope=steps|run] [--assets=3000] [--asset-kib=64] [--rounds=3] [--tools=curl,aria2c]
//   qh-sync-bench serve DIR [--scope=…] [--assets=…] [--asset-kib=…]   serve until stdin closes
//   qh-sync-bench once DIR HOME [--scope=…] [--flush=step|step-end|step-early|file|off] [--io-threads=2]
//                                                     one cold synchronisation
//   qh-sync-bench race [--scope=steps|run] [--assets=…] [--asset-kib=…] [--rounds=5] [--series] [--flush=…]
//                                                     whole processes against curl
//   qh-sync-bench durability [--scope=run] [--rounds=5] [--assets=…] [--modes=off,step,step-end,step-early,file]
//                                                     cold runs by how files reach the disk
//   qh-sync-bench parse [--assets=…] [--rounds=…]     reading an asset index of that many objects
//   qh-sync-bench meta DIR                            the four "/meta/" reads that start a run, side by
//                                                     side with the product's bounds (after "serve DIR")
//   qh-sync-bench interrupted [--scope=…] [--assets=…] [--rounds=5]
//                                                     the run after a cut-off assets step
//   qh-sync-bench change [--assets=…] [--asset-kib=…] [--rounds=5]
//                                                     a game version change, then a warm run
//
// Scope "steps": the libraries, natives and assets steps; "run": the whole
// synchronisation run (client, libraries, natives, assets, the override sections as
// archives on a first installation, the Java runtime).
//
// Race: the fair comparison. Our synchronisation (as "once" runs it, with the product's
// flush) and `curl --parallel --parallel-max 8`, each a whole process started from an
// empty folder with new connections, and curl fetching the same URLs into /dev/null
// as the floor beside them; rotating order, the disk synced before each run; wall
// time, CPU and context switches of each process, medians, spread and the ratios of
// each round (goals: time <= 0.8x curl and <= 1.3x the floor, CPU <= curl's).
// "--series" adds games of 10,000 and 30,000 asset files of 4 KiB (goal <= 1.0x curl);
// "--flush=off" (or another way) races our side without the product's flush.
//
// In-process (the default command): our synchronisation inside this process into an
// empty home against `aria2c -j 8` and `curl --parallel --parallel-max 8` fetching the
// same URLs into the same places, in rounds of alternating order; median and spread,
// ratio ours / tool. Warm figures, not a fair race: our client keeps its connections
// from round to round and has no process to start, while each tool run starts a
// process and opens new connections; aria2c also flushes every file (an fsync each).
// Warm: the synchronised home again with a new session and the hash cache read from
// its file (goal well under 1 s); then every file is overwritten keeping its size and
// modification time and the synchronisation runs once more: only "/meta/..." requests
// may reach the stand-in, so no content was read.
//
// Durability: the cold synchronisation with each way of making files durable before
// markers and the hash cache vouch for them: off (as before), one syncfs per step with
// the file systems flushed in the background while the step writes and the step's
// syncfs and marker done while the next step downloads (the product's),
// the syncfs per step alone, the same with each file's write-back started as it is
// written, fdatasync of every file; in rounds of rotating order, medians, spread and
// the ratio of each to "off" within the same round (goal: step <= 1.10).
//
// Interrupted: the cost of the check that follows an assets step cut off before its
// end. In rounds: a cold synchronisation into an empty home, a warm one (a new session,
// the cache read from its file), then the home as a cut-off step leaves it (the step's
// pending mark there, the hash cache without entries for the objects, as a kill before
// the cache was saved leaves it) synchronised once more, which reads every object once,
// and a warm one after it (the cache vouches again). Medians, spread and the ratios of
// each round: after the cut to warm and to cold, and warm after the check to warm.
//
// Change: the whole run when the game version changed, and the warm run after it. In
// rounds: the first version synchronised into an empty home, the player's own mods put
// beside the launcher's (16 of 1 MiB), then a second version published (another version
// and content, one library dropped, a loader jar added) and synchronised: the mods
// backed up, the old version's files cleared and the new ones fetched; then a warm run
// with nothing changed. Medians and spread of both.
//
// "serve" and "once" split the stand-in and our side into two processes, so that an
// outside timer can compare whole processes: "serve" writes DIR/curl.cfg and
// DIR/aria2.txt (absolute output paths under DIR/curl-out and DIR/aria2-out) and the
// settings "once" reads.
#include "../common/timing.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qh_net/setup.hpp"
#include "qh_rt/runtime.hpp"
#include "qh_rt/task.hpp"
#include "qh_security/signature.hpp"
#include "qh_hash/cache.hpp"
#include "qh_sync/asset_index.hpp"
#include "qh_sync/assets.hpp"
#include "qh_sync/assets_step.hpp"
#include "qh_sync/flush.hpp"
#include "qh_sync/libraries_step.hpp"
#include "qh_sync/natives_step.hpp"
#include "qh_sync/run.hpp"
#include "qh_testkit/game.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qh_bench::Clock;

enum class Scope { Steps, Run };

struct Options {
  Scope scope = Scope::Steps;
  int assets = 3000;
  std::size_t asset_kib = 64;
  int rounds = 3;
  qh_sync::flush::Mode flush = qh_sync::flush::Mode::PerStep;
  bool curl = true;
  bool aria2 = true;
  std::string modes = "off,step,step-end,step-early,file";  // durability: the ways compared ("off" always)
  bool series = false;                             // race: then games of 10,000 and 30,000 files of 4 KiB
  std::size_t io_threads = 2;  // the runtime's worker threads on our side, as the core sets them
  std::vector<std::string> positional;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "qh-sync-bench: %s\n", what.c_str());
  std::exit(1);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&](const char* name) -> std::optional<std::string> {
      const std::string prefix = std::string(name) + "=";
      if (a.starts_with(prefix)) return a.substr(prefix.size());
      return std::nullopt;
    };
    if (auto v = value("--scope")) {
      if (*v != "steps" && *v != "run") fail("--scope is steps or run");
      o.scope = *v == "run" ? Scope::Run : Scope::Steps;
    } else if (auto n = value("--assets")) {
      o.assets = std::stoi(*n);
    } else if (auto k = value("--asset-kib")) {
      o.asset_kib = std::stoul(*k);
    } else if (auto r = value("--rounds")) {
      o.rounds = std::max(1, std::stoi(*r));
    } else if (auto f = value("--flush")) {
      using qh_sync::flush::Mode;
      if (*f == "step") {
        o.flush = Mode::PerStep;
      } else if (*f == "step-end") {
        o.flush = Mode::PerStepAtEnd;
      } else if (*f == "step-early") {
        o.flush = Mode::PerStepEarly;
      } else if (*f == "file") {
        o.flush = Mode::EachFile;
      } else if (*f == "off") {
        o.flush = Mode::Off;
      } else {
        fail("--flush is step, step-end, step-early, file or off");
      }
    } else if (auto threads = value("--io-threads")) {
      o.io_threads = std::max(1ul, std::stoul(*threads));
    } else if (a == "--series") {
      o.series = true;
    } else if (auto m = value("--modes")) {
      o.modes = *m;
    } else if (auto t = value("--tools")) {
      o.curl = t->find("curl") != std::string::npos;
      o.aria2 = t->find("aria2c") != std::string::npos;
    } else if (a.starts_with("--")) {
      fail("unknown option " + a);
    } else {
      o.positional.push_back(a);
    }
  }
  return o;
}

qh_testkit::GameShape shape_for(const Options& o) {
  qh_testkit::GameShape shape;
  shape.libraries = 100;
  shape.library_size = 1 << 20;
  shape.native_archives = 4;
  shape.native_size = 256 << 10;
  shape.assets = o.assets;
  shape.asset_size = o.asset_kib << 10;
  shape.mods = o.scope == Scope::Run ? 25 : 0;
  shape.mod_size = 256 << 10;
  shape.java = o.scope == Scope::Run;
  return shape;
}

// The files a cold synchronisation of the scope fetches, with where the tools put them.
std::vector<std::pair<std::string, std::string>> files_of(const qh_testkit::SyntheticGame& game, Scope scope) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [path, target] : game.download_list()) {
    if (scope == Scope::Steps && (path.starts_with("/files/client") || path.starts_with("/public/"))) continue;
    files.emplace_back(path, target);
  }
  return files;
}

// What our side needs to reach the stand-in; written by "serve", read by "once".
struct Access {
  std::string base;
  fs::path ca_file;
  std::string pin;
  std::string public_key;
  std::string asset_host;
};

void save(const Access& a, const fs::path& dir) {
  std::ofstream(dir / "access.txt") << a.base << "\n" << a.ca_file.string() << "\n" << a.pin << "\n" << a.public_key
                                    << "\n" << a.asset_host << "\n";
}

Access load(const fs::path& dir) {
  std::ifstream in(dir / "access.txt");
  Access a;
  std::string ca;
  if (!std::getline(in, a.base) || !std::getline(in, ca) || !std::getline(in, a.pin) ||
      !std::getline(in, a.public_key) || !std::getline(in, a.asset_host)) {
    fail("no stand-in settings in " + dir.string() + " (start `qh-sync-bench serve DIR` first)");
  }
  a.ca_file = ca;
  return a;
}

// The stand-in with its game, and the lists for the tools.
struct Served {
  qh_testkit::TestCa ca = qh_testkit::TestCa::create("Bench Root");
  qh_testkit::TestCert leaf = ca.issue({.ips = {"127.0.0.1"}});
  qh_testkit::HttpsServer server{{.cert = leaf, .threads = 16}};
  qh_testkit::Signer signer = qh_testkit::Signer::generate();
  qh_testkit::SyntheticGame game;
  Access access;
  std::vector<std::pair<std::string, std::string>> files;
  std::uint64_t bytes = 0;

  Served(const Options& o, const fs::path& dir) {
    access.base = "https://127.0.0.1:" + std::to_string(server.port());
    access.ca_file = ca.write_pem(dir / "ca.pem");
    access.pin = leaf.cert_pin();
    access.public_key = signer.public_key_text();
    game = qh_testkit::SyntheticGame::make(shape_for(o), signer, access.base);
    access.asset_host = game.base_host();
    server.set_handler([this](const qh_testkit::Request& r) { return game.serve(r); });
    files = files_of(game, o.scope);
    std::ofstream aria(dir / "aria2.txt");
    std::ofstream curl(dir / "curl.cfg");
    for (const auto& [path, target] : files) {
      bytes += game.by_path.at(path).size();
      aria << access.base << path << "\n  out=" << target << "\n";
      curl << "url = \"" << access.base << path << "\"\noutput = \"" << (dir / "curl-out" / target).string()
           << "\"\n";
    }
    save(access, dir);
  }
};

// Our side: the runtime and the API access over the stand-in.
struct Ours {
  qh_rt::Runtime rt;
  qh_net::api::ApiContext api;

  explicit Ours(const Access& a, std::size_t io_threads = 2) : rt(qh_rt::RuntimeOptions{.worker_threads = io_threads}) {
    (void)qh_security::configure_public_key(a.public_key);
    qh_net::NetConfig cfg;
    cfg.api_base_url = a.base;
    cfg.extra_root_files = {a.ca_file};
    cfg.use_system_roots = false;
    cfg.trust = {{"quendarholm.test"}, "127.0.0.1"};
    cfg.pins = {a.pin, {"", "", ""}};
    cfg.publisher_hosts[2] = a.asset_host;
    auto context = qh_net::build_api_context(cfg);
    if (!context) fail(context.error());
    api = *context;
  }

  // One synchronisation of the scope into `home` with a new session (its hash cache
  // read from the home's file), as a launch does.
  bool sync(const fs::path& home, Scope scope) {
    auto cache = std::make_shared<qh_hash::cache::HashCache>(home / ".hash_cache.json");
    auto session = std::make_shared<qh_sync::SyncSession>(api, home, home / "game", cache, nullptr,
                                                          qh_rt::CancellationToken{});
    auto done = scope == Scope::Run ? rt.block_on(whole_run(session)) : rt.block_on(download_steps(session));
    if (!done) std::fprintf(stderr, "synchronisation failed: %s\n", done.error().to_string().c_str());
    return done.has_value();
  }

 private:
  static asio::awaitable<std::expected<void, qh_sync::SyncError>> download_steps(
      std::shared_ptr<qh_sync::SyncSession> s) {
    if (auto r = co_await qh_sync::libraries::sync_libraries(s, std::nullopt); !r) co_return r;
    if (auto r = co_await qh_sync::natives::sync_natives(s, std::nullopt); !r) co_return r;
    co_return co_await qh_sync::assets::sync_assets(s, std::nullopt);
  }
  static asio::awaitable<std::expected<void, qh_sync::SyncError>> whole_run(std::shared_ptr<qh_sync::SyncSession> s) {
    qh_sync::pipeline::RunInputs in;
    in.game_dir = s->game_dir;
    in.cancel = s->cancel;
    in.session = s;
    in.install_time = "2026-01-02T03:04:05.678Z";
    co_return co_await qh_sync::pipeline::run_sync(std::move(in));
  }
};

double tool_run(const std::vector<std::string>& args, const fs::path& out) {
  fs::remove_all(out);
  fs::create_directories(out);
  const double seconds = qh_bench::run_program(args);
  fs::remove_all(out);
  return seconds;
}

void print_spread(const char* name, const std::vector<double>& values) {
  const auto s = qh_bench::spread_of(values);
  std::printf("  %-24s median %.2f s (%.2f .. %.2f)\n", name, s.median, s.low, s.high);
}

// This process's folder under the system's temporary folder, made.
fs::path bench_dir() {
  const fs::path dir = fs::temp_directory_path() / ("qh-sync-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

void print_game(const Options& o, const Served& served) {
  std::printf("game (%s): %zu files, %.1f MB\n", o.scope == Scope::Run ? "whole run" : "libraries, natives, assets",
              served.files.size(), static_cast<double>(served.bytes) / 1048576.0);
}

int durability(const Options& o) {
  using qh_sync::flush::Mode;
  const fs::path dir = bench_dir();
  Served served(o, dir);
  Ours ours(served.access);
  print_game(o, served);
  struct Way {
    Mode mode;
    const char* option;
    const char* name;
  };
  constexpr std::array<Way, 5> all = {Way{Mode::Off, "off", "off (before)"},
                                      Way{Mode::PerStep, "step", "syncfs per step, ahead"},
                                      Way{Mode::PerStepAtEnd, "step-end", "syncfs per step alone"},
                                      Way{Mode::PerStepEarly, "step-early", "syncfs, early write-back"},
                                      Way{Mode::EachFile, "file", "fdatasync per file"}};
  std::vector<std::pair<Mode, const char*>> modes;
  for (const Way& way : all) {
    std::istringstream list(o.modes);
    bool chosen = way.mode == Mode::Off;
    for (std::string item; std::getline(list, item, ',');) chosen = chosen || item == way.option;
    if (chosen) modes.emplace_back(way.mode, way.name);
  }
  std::vector<std::vector<double>> seconds(modes.size());
  std::vector<std::vector<double>> ratios(modes.size());
  for (int round = 0; round < o.rounds; ++round) {
    std::vector<double> took(modes.size());
    for (std::size_t k = 0; k < modes.size(); ++k) {
      const std::size_t m = (k + static_cast<std::size_t>(round)) % modes.size();
      const fs::path home = dir / "ours";
      fs::remove_all(home);
      ::sync();  // the previous run's data does not burden this one
      qh_sync::flush::set_mode(modes[m].first);
      const auto start = Clock::now();
      if (!ours.sync(home, o.scope)) fail("our synchronisation failed");
      took[m] = qh_bench::seconds_since(start);
      fs::remove_all(home);
    }
    std::printf("round %d:", round + 1);
    for (std::size_t m = 0; m < modes.size(); ++m) {
      seconds[m].push_back(took[m]);
      ratios[m].push_back(took[m] / took[0]);
      std::printf(" %s %.2f s;", modes[m].second, took[m]);
    }
    std::printf("\n");
  }
  qh_sync::flush::set_mode(Mode::PerStep);
  for (std::size_t m = 0; m < modes.size(); ++m) print_spread(modes[m].second, seconds[m]);
  for (std::size_t m = 1; m < modes.size(); ++m) {
    const auto s = qh_bench::spread_of(ratios[m]);
    std::printf("  ratio %-18s / off: median %.3f (%.3f .. %.3f)\n", modes[m].second, s.median, s.low, s.high);
  }
  fs::remove_all(dir);
  return 0;
}

// The hash cache file without the entries of the asset objects.
void forget_objects(const fs::path& cache_file) {
  std::ifstream in(cache_file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  qh_hash::cache::Entries kept;
  for (const auto& [key, entry] : qh_hash::cache::parse_entries(text.str())) {
    if (key.find("/assets/objects/") == std::string::npos) kept.put(key, entry);
  }
  std::ofstream(cache_file, std::ios::binary | std::ios::trunc) << qh_hash::cache::serialize(kept);
}

int interrupted(const Options& o) {
  const fs::path dir = bench_dir();
  Served served(o, dir);
  Ours ours(served.access);
  print_game(o, served);
  const fs::path home = dir / "ours";
  const fs::path mark = home / "assets" / qh_sync::assets::kObjectsPending;
  const auto timed_sync = [&] {
    const auto start = Clock::now();
    if (!ours.sync(home, o.scope)) fail("our synchronisation failed");
    return qh_bench::seconds_since(start);
  };
  std::vector<double> cold, warm, cut, after, cut_to_warm, cut_to_cold, after_to_warm;
  for (int round = 0; round < o.rounds; ++round) {
    fs::remove_all(home);
    ::sync();  // the previous round's data does not burden this one
    cold.push_back(timed_sync());
    std::ofstream(home / ".start_command") << "{}";
    warm.push_back(timed_sync());
    std::ofstream(mark) << "1";
    forget_objects(home / ".hash_cache.json");
    const std::uint64_t before = served.server.request_count();
    cut.push_back(timed_sync());
    if (fs::exists(mark)) fail("the pending mark outlived the run after the cut");
    const std::uint64_t fetched = served.server.request_count() - before;
    after.push_back(timed_sync());
    cut_to_warm.push_back(cut.back() / warm.back());
    cut_to_cold.push_back(cut.back() / cold.back());
    after_to_warm.push_back(after.back() / warm.back());
    std::printf("round %d: cold %.3f s, warm %.3f s, after the cut %.3f s (%llu requests), warm again %.3f s\n",
                round + 1, cold.back(), warm.back(), cut.back(), static_cast<unsigned long long>(fetched),
                after.back());
    std::fflush(stdout);
  }
  std::printf("%d rounds (median, spread):\n", o.rounds);
  print_spread("cold", cold);
  print_spread("warm", warm);
  print_spread("after a cut-off step", cut);
  print_spread("warm after the check", after);
  for (const auto& [name, values] : {std::pair{"after the cut / warm", &cut_to_warm},
                                     std::pair{"after the cut / cold", &cut_to_cold},
                                     std::pair{"warm after / warm", &after_to_warm}}) {
    const auto r = qh_bench::spread_of(*values);
    std::printf("  ratio %-22s median %.3f (%.3f .. %.3f)\n", name, r.median, r.low, r.high);
  }
  fs::remove_all(dir);
  return 0;
}

int compare(const Options& o) {
  const fs::path dir = fs::temp_directory_path() / ("qh-sync-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Served served(o, dir);
  Ours ours(served.access);
  const std::string scope = o.scope == Scope::Run ? "whole run" : "libraries, natives, assets";
  std::printf("game (%s): %zu files, %.1f MB\n", scope.c_str(), served.files.size(),
              static_cast<double>(served.bytes) / 1048576.0);

  const auto aria2_args = [&] {
    return std::vector<std::string>{"aria2c", "-j", "8", "-x", "1", "--ca-certificate=" + served.access.ca_file.string(),
                                    "--file-allocation=none", "--console-log-level=error", "--summary-interval=0",
                                    "--download-result=hide", "-q", "-d", (dir / "aria2-out").string(), "-i",
                                    (dir / "aria2.txt").string()};
  };
  const auto curl_args = [&] {
    return std::vector<std::string>{"curl", "-s", "--no-progress-meter", "-f", "--parallel", "--parallel-max", "8",
                                    "--cacert", served.access.ca_file.string(), "--create-dirs", "-K",
                                    (dir / "curl.cfg").string()};
  };

  std::vector<double> mine, aria2, curl, to_aria2, to_curl;
  // TLS connections each side opened on the stand-in.
  const auto connections = [&](auto&& work) {
    const std::uint64_t before = served.server.connections_accepted();
    work();
    return served.server.connections_accepted() - before;
  };
  for (int round = 0; round < o.rounds; ++round) {
    double ours_s = -1, aria2_s = -1, curl_s = -1;
    std::uint64_t ours_c = 0, aria2_c = 0, curl_c = 0;
    const auto run_ours = [&] {
      const fs::path home = dir / "ours";
      fs::remove_all(home);
      ours_c = connections([&] {
        const auto start = Clock::now();
        if (!ours.sync(home, o.scope)) fail("our synchronisation failed");
        ours_s = qh_bench::seconds_since(start);
      });
      fs::remove_all(home);
    };
    const auto run_tools = [&] {
      if (o.curl) curl_c = connections([&] { curl_s = tool_run(curl_args(), dir / "curl-out"); });
      if (o.aria2) aria2_c = connections([&] { aria2_s = tool_run(aria2_args(), dir / "aria2-out"); });
    };
    qh_bench::in_alternating_order(round, run_ours, run_tools);
    mine.push_back(ours_s);
    std::printf("round %d: ours %.2f s (%llu connections)", round + 1, ours_s, static_cast<unsigned long long>(ours_c));
    if (o.curl) {
      curl.push_back(curl_s);
      to_curl.push_back(ours_s / curl_s);
      std::printf(", curl %.2f s (%llu)", curl_s, static_cast<unsigned long long>(curl_c));
    }
    if (o.aria2) {
      aria2.push_back(aria2_s);
      to_aria2.push_back(ours_s / aria2_s);
      std::printf(", aria2c %.2f s (%llu)", aria2_s, static_cast<unsigned long long>(aria2_c));
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf("in-process, %d rounds (warm: our connections kept between rounds, no process start; "
              "aria2c fsyncs every file):\n",
              o.rounds);
  print_spread("ours", mine);
  if (o.curl) print_spread("curl --parallel 8", curl);
  if (o.aria2) print_spread("aria2c -j 8", aria2);
  if (o.curl) {
    const auto r = qh_bench::spread_of(to_curl);
    std::printf("  ratio ours/curl   median %.2f (%.2f .. %.2f) (goal <= 1.0)\n", r.median, r.low, r.high);
  }
  if (o.aria2) {
    const auto r = qh_bench::spread_of(to_aria2);
    std::printf("  ratio ours/aria2c median %.2f (%.2f .. %.2f) (goal <= 1.0)\n", r.median, r.low, r.high);
  }

  // Warm: a synchronised home, a new session, the cache read from its file; the launch
  // has written ".start_command" by then.
  const fs::path home = dir / "warm";
  if (!ours.sync(home, o.scope)) return 1;
  std::ofstream(home / ".start_command") << "{}";
  served.server.clear_log();
  auto start = Clock::now();
  if (!ours.sync(home, o.scope)) return 1;
  std::printf("warm: %.3f s (goal well under 1 s), %zu requests\n", qh_bench::seconds_since(start),
              served.server.request_count());

  // Same size and time, other content: nothing may be read or fetched again.
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
    const auto size = entry.file_size();
    const auto time = fs::last_write_time(entry.path());
    std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    fs::last_write_time(entry.path(), time);
  }
  served.server.clear_log();
  start = Clock::now();
  if (!ours.sync(home, o.scope)) return 1;
  std::size_t content_requests = 0;
  for (const auto& r : served.server.requests()) content_requests += r.target.starts_with("/meta/") ? 0 : 1;
  std::printf("warm after rewrite: %.3f s, %zu requests, %zu outside /meta/ (goal 0)\n", qh_bench::seconds_since(start),
              served.server.request_count(), content_requests);
  fs::remove_all(dir);
  return 0;
}

// One whole process of the race: wall time, CPU (user + system) and context switches.
struct Timed {
  double wall = 0;
  double cpu = 0;
  long switches = 0;
};

Timed timed(const std::vector<std::string>& args, const char* who) {
  auto run = qh_bench::run_program_output(args);
  if (!run) fail(std::string(who) + " failed");
  return {run->seconds, run->cpu_seconds(), run->context_switches};
}

void print_race_line(const char* name, const std::vector<Timed>& runs) {
  std::vector<double> wall, cpu, switches;
  for (const Timed& t : runs) {
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
    switches.push_back(static_cast<double>(t.switches));
  }
  const auto w = qh_bench::spread_of(wall), c = qh_bench::spread_of(cpu), k = qh_bench::spread_of(switches);
  std::printf("  %-30s %.3f s (%.3f .. %.3f), CPU %.2f s (%.2f .. %.2f), %.0f context switches\n", name, w.median,
              w.low, w.high, c.median, c.low, c.high, k.median);
}

void print_ratio(const char* name, const std::vector<double>& values, const char* goal) {
  const auto r = qh_bench::spread_of(values);
  std::printf("  %-30s %.2f (%.2f .. %.2f)%s\n", name, r.median, r.low, r.high, goal);
}

const char* flush_option(qh_sync::flush::Mode mode) {
  using qh_sync::flush::Mode;
  switch (mode) {
    case Mode::PerStep:
      return "--flush=step";
    case Mode::PerStepAtEnd:
      return "--flush=step-end";
    case Mode::PerStepEarly:
      return "--flush=step-early";
    case Mode::EachFile:
      return "--flush=file";
    case Mode::Off:
      return "--flush=off";
  }
  return "--flush=step";
}

// The race of one game: our synchronisation ("once", the product's flush) against
// curl, each a whole process from an empty folder with new connections, and curl into
// /dev/null as the floor; in rotating order, every round printed.
void race_game(const Options& o, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  Served served(o, dir);
  {
    std::ofstream null_list(dir / "curl-null.cfg");
    for (const auto& [path, target] : served.files) null_list << "url = \"" << served.access.base << path << "\"\noutput = \"/dev/null\"\n";
  }
  std::printf("game (%s): %zu files, %.1f MB\n", o.scope == Scope::Run ? "whole run" : "libraries, natives, assets",
              served.files.size(), static_cast<double>(served.bytes) / 1048576.0);
  std::printf("ours: once %s (step: the product's flush), %zu runtime threads\n", flush_option(o.flush), o.io_threads);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const auto curl = [&](const char* list) {
    return std::vector<std::string>{"curl", "-s", "--no-progress-meter", "-f", "--parallel", "--parallel-max", "8",
                                    "--cacert", served.access.ca_file.string(), "--create-dirs", "-K",
                                    (dir / list).string()};
  };
  struct Side {
    const char* name;
    std::vector<std::string> args;
    fs::path out;  // emptied before and after each run
  };
  const std::array<Side, 3> sides = {
      Side{"ours", {self, "once", dir.string(), (dir / "ours").string(),
                    o.scope == Scope::Run ? "--scope=run" : "--scope=steps", flush_option(o.flush),
                    "--io-threads=" + std::to_string(o.io_threads)},
           dir / "ours"},
      Side{"curl --parallel-max 8", curl("curl.cfg"), dir / "curl-out"},
      Side{"floor: curl into /dev/null", curl("curl-null.cfg"), {}}};
  std::array<std::vector<Timed>, 3> runs;
  std::vector<double> to_curl, to_floor, cpu_to_curl;
  for (int round = 0; round < o.rounds; ++round) {
    std::array<Timed, 3> took{};
    for (std::size_t k = 0; k < sides.size(); ++k) {
      const std::size_t m = (k + static_cast<std::size_t>(round)) % sides.size();
      if (!sides[m].out.empty()) fs::remove_all(sides[m].out);
      ::sync();  // the previous run's data does not burden this one
      took[m] = timed(sides[m].args, sides[m].name);
      if (!sides[m].out.empty()) fs::remove_all(sides[m].out);
    }
    std::printf("round %d:", round + 1);
    for (std::size_t m = 0; m < sides.size(); ++m) {
      runs[m].push_back(took[m]);
      std::printf(" %s %.3f s (CPU %.2f s);", m == 2 ? "floor" : sides[m].name, took[m].wall, took[m].cpu);
    }
    std::printf("\n");
    std::fflush(stdout);
    to_curl.push_back(took[0].wall / took[1].wall);
    to_floor.push_back(took[0].wall / took[2].wall);
    cpu_to_curl.push_back(took[0].cpu / took[1].cpu);
  }
  std::printf("whole processes from an empty folder, %d rounds (median, spread):\n", o.rounds);
  for (std::size_t m = 0; m < sides.size(); ++m) print_race_line(sides[m].name, runs[m]);
  print_ratio("time ours / curl", to_curl, " (goal <= 0.8; small files <= 1.0)");
  print_ratio("time ours / floor", to_floor, " (goal <= 1.3)");
  print_ratio("CPU ours / curl", cpu_to_curl, " (goal <= 1.0)");
  fs::remove_all(dir);
}

int race(const Options& o) {
  const fs::path dir = fs::temp_directory_path() / ("qh-sync-race-" + std::to_string(::getpid()));
  race_game(o, dir);
  if (o.series) {
    for (const int files : {10000, 30000}) {
      Options small = o;
      small.assets = files;
      small.asset_kib = 4;
      race_game(small, dir);
    }
  }
  return 0;
}

int serve(const Options& o) {
  if (o.positional.size() < 2) fail("serve DIR");
  const fs::path dir = fs::absolute(o.positional[1]);
  fs::create_directories(dir);
  Served served(o, dir);
  std::printf("serving %s: %zu files, %.1f MB; lists in %s; close stdin to stop\n", served.access.base.c_str(),
              served.files.size(), static_cast<double>(served.bytes) / 1048576.0, dir.string().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

int once(const Options& o) {
  if (o.positional.size() < 3) fail("once DIR HOME");
  Ours ours(load(fs::absolute(o.positional[1])), o.io_threads);
  const fs::path home = fs::absolute(o.positional[2]);
  fs::remove_all(home);
  qh_sync::flush::set_mode(o.flush);
  return ours.sync(home, o.scope) ? 0 : 1;
}

std::string text_of(const qh_sync::SyncError& error) { return error.to_string(); }
std::string text_of(const qh_net::api::ApiError& error) { return qh_net::api::to_string(error); }

// One "/meta/" read of a session: when it ended (seconds from `start`) and what it gave.
template <auto Read>
asio::awaitable<std::pair<double, std::string>> timed_read(std::shared_ptr<qh_sync::SyncSession> session,
                                                           Clock::time_point start) {
  auto answer = co_await (session.get()->*Read)();
  co_return std::pair{qh_bench::seconds_since(start), answer ? std::string("whole") : text_of(answer.error())};
}

asio::awaitable<bool> meta_reads(std::shared_ptr<qh_sync::SyncSession> session) {
  const auto executor = co_await asio::this_coro::executor;
  const auto start = Clock::now();
  using Read = qh_rt::Task<std::pair<double, std::string>>;
  std::pair<const char*, Read> reads[] = {
      {"/meta/manifest", qh_rt::spawn(executor, timed_read<&qh_sync::SyncSession::manifest>(session, start))},
      {"/meta/client", qh_rt::spawn(executor, timed_read<&qh_sync::SyncSession::client>(session, start))},
      {"/meta/libraries", qh_rt::spawn(executor, timed_read<&qh_sync::SyncSession::libraries>(session, start))},
      {"/meta/assets", qh_rt::spawn(executor, timed_read<&qh_sync::SyncSession::asset_index>(session, start))},
  };
  bool whole = true;
  for (auto& [path, read] : reads) {
    auto done = co_await read.join();
    if (!done) fail(std::string(path) + ": the read's task ended abnormally");
    std::printf("  %-16s %7.2f s  %s\n", path, done->first, done->second.c_str());
    whole = whole && done->second == "whole";
  }
  std::printf("all four: %.2f s, %s\n", qh_bench::seconds_since(start), whole ? "whole" : "failed");
  co_return whole;
}

// The four "/meta/" reads that start a run, side by side as a run starts them, with
// the product's bounds: over a slow line (the stand-in and this process in a network
// namespace whose loopback is shaped), whether a game's metadata arrives.
int meta(const Options& o) {
  if (o.positional.size() < 2) fail("meta DIR");
  Ours ours(load(fs::absolute(o.positional[1])), o.io_threads);
  const fs::path home = bench_dir();
  auto cache = std::make_shared<qh_hash::cache::HashCache>(home / ".hash_cache.json");
  auto session = std::make_shared<qh_sync::SyncSession>(ours.api, home, home / "game", cache, nullptr,
                                                        qh_rt::CancellationToken{});
  const bool whole = ours.rt.block_on(meta_reads(session));
  fs::remove_all(home);
  return whole ? 0 : 1;
}

// Reading the asset index (the largest JSON answer: one object per asset file) in
// this process, `rounds` times; median and spread of the time per reading.
int parse_index(const Options& o) {
  std::string body = R"({"objects": {)";
  for (int i = 0; i < o.assets; ++i) {
    char entry[160];
    std::snprintf(entry, sizeof entry, R"(%s"minecraft/sounds/ambient/cave/cave%d.ogg": {"hash": "%040x", "size": %d})",
                  i == 0 ? "" : ",\n    ", i, i * 2654435761u, 1000 + i * 7);
    body += entry;
  }
  body += "}}";
  std::vector<double> times;
  std::size_t objects = 0;
  for (int r = 0; r < std::max(o.rounds, 10); ++r) {
    const auto start = Clock::now();
    auto index = qh_sync::assets::parse_asset_index(body);
    times.push_back(qh_bench::seconds_since(start));
    if (!index) fail("asset index: " + index.error().message());
    objects = index->objects.size();
  }
  const auto s = qh_bench::spread_of(times);
  std::printf("asset index: %zu objects, %.1f MB; per reading %.2f ms (low %.2f, high %.2f) over %zu readings\n", objects,
              static_cast<double>(body.size()) / 1e6, s.median * 1e3, s.low * 1e3, s.high * 1e3, times.size());
  return 0;
}

}  // namespace

// The game published after shape_for's: another version and content, one library
// dropped and a loader jar added.
qh_testkit::GameShape next_version(qh_testkit::GameShape shape) {
  shape.version = "1.21.4-q2";
  shape.seed = 2;
  shape.libraries -= 1;
  shape.extra_libraries = {"net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar"};
  return shape;
}

int version_change(Options o) {
  o.scope = Scope::Run;  // the version change is a step of the whole run
  const fs::path dir = bench_dir();
  Served served(o, dir);
  Ours ours(served.access);
  print_game(o, served);
  const qh_testkit::SyntheticGame first = served.game;
  const qh_testkit::SyntheticGame second =
      qh_testkit::SyntheticGame::make(next_version(shape_for(o)), served.signer, served.access.base);
  const fs::path home = dir / "ours";
  const auto timed_sync = [&] {
    const auto start = Clock::now();
    if (!ours.sync(home, o.scope)) fail("our synchronisation failed");
    return qh_bench::seconds_since(start);
  };
  std::vector<double> change, warm;
  for (int round = 0; round < o.rounds; ++round) {
    fs::remove_all(home);
    served.game = first;  // the stand-in is idle between runs
    (void)timed_sync();
    std::ofstream(home / ".start_command") << "{}";  // as the first launch leaves it: the player's mods stay theirs
    // The player's mods: distinct bytes that no compression shrinks (the first version's libraries).
    int mods = 0;
    for (const auto& [path, bytes] : first.by_path) {
      if (!path.starts_with("/files/libraries/org/q/") || mods == 16) continue;
      std::ofstream(home / "game" / "mods" / ("player-" + std::to_string(mods++) + ".jar"), std::ios::binary) << bytes;
    }
    served.game = second;
    change.push_back(timed_sync());
    if (!fs::exists(home / "mods_backup.zip")) fail("the version change made no backup");
    warm.push_back(timed_sync());
    std::printf("round %d: version change %.3f s, warm after it %.3f s\n", round + 1, change.back(), warm.back());
    std::fflush(stdout);
  }
  std::printf("%d rounds (median, spread):\n", o.rounds);
  print_spread("version change", change);
  print_spread("warm after it", warm);
  fs::remove_all(dir);
  return 0;
}

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  if (!o.positional.empty() && o.positional[0] == "serve") return serve(o);
  if (!o.positional.empty() && o.positional[0] == "once") return once(o);
  if (!o.positional.empty() && o.positional[0] == "durability") return durability(o);
  if (!o.positional.empty() && o.positional[0] == "race") return race(o);
  if (!o.positional.empty() && o.positional[0] == "parse") return parse_index(o);
  if (!o.positional.empty() && o.positional[0] == "meta") return meta(o);
  if (!o.positional.empty() && o.positional[0] == "interrupted") return interrupted(o);
  if (!o.positional.empty() && o.positional[0] == "change") return version_change(o);
  if (!o.positional.empty()) fail("unknown command " + o.positional[0]);
  return compare(o);
}
