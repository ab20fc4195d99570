// Synchronisation benchmark: a synthetic game (about 3,000 asset objects, 100
// libraries, a few native archives, about 300 MB of distinct content) served from
// memory by the HTTPS stand-in on 127.0.0.1.
//
//   qh-sync-bench [assets=3000] [asset KiB=64]
//
// Cold: the libraries, natives and assets steps into an empty home folder against
// `aria2c -j 8` and `curl --parallel --parallel-max 8` fetching the same URLs into the
// same places, median of three alternating runs; ratio ours / tool (goal <= 1.0).
// Warm: the synchronised home again with a new session and the hash cache read from
// its file (goal well under 1 s); then every file is overwritten keeping its size and
// modification time and the steps run once more: only "/meta/..." requests may reach
// the stand-in, so no content was read.
#include "../common/timing.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qh_net/setup.hpp"
#include "qh_rt/runtime.hpp"
#include "qh_security/signature.hpp"
#include "qh_sync/assets_step.hpp"
#include "qh_sync/libraries_step.hpp"
#include "qh_sync/natives_step.hpp"
#include "qh_testkit/game.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qh_bench::Clock;

struct Stand {
  qh_rt::Runtime rt;
  qh_net::api::ApiContext api;
};

std::shared_ptr<qh_sync::SyncSession> session_for(Stand& stand, const fs::path& home) {
  auto cache = std::make_shared<qh_hash::cache::HashCache>(home / ".hash_cache.json");
  return std::make_shared<qh_sync::SyncSession>(stand.api, home, home / "game", cache, nullptr,
                                                qh_rt::CancellationToken{});
}

// The three download steps, one after the other as the run has them.
bool sync_steps(Stand& stand, const fs::path& home) {
  auto session = session_for(stand, home);
  auto done = stand.rt.block_on([](std::shared_ptr<qh_sync::SyncSession> s) -> asio::awaitable<std::expected<void, qh_sync::SyncError>> {
    if (auto r = co_await qh_sync::libraries::sync_libraries(s, std::nullopt); !r) co_return r;
    if (auto r = co_await qh_sync::natives::sync_natives(s, std::nullopt); !r) co_return r;
    co_return co_await qh_sync::assets::sync_assets(s, std::nullopt);
  }(session));
  if (!done) std::fprintf(stderr, "sync failed: %s\n", done.error().to_string().c_str());
  return done.has_value();
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int assets = argc > 1 ? std::stoi(argv[1]) : 3000;
  const std::size_t asset_kib = argc > 2 ? std::stoul(argv[2]) : 64;
  const fs::path dir = fs::temp_directory_path() / ("qh-sync-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  auto ca = qh_testkit::TestCa::create("Bench Root");
  const fs::path ca_file = ca.write_pem(dir / "ca.pem");
  auto leaf = ca.issue({.ips = {"127.0.0.1"}});
  qh_testkit::HttpsServer server({.cert = leaf, .threads = 16});
  const std::string base = "https://127.0.0.1:" + std::to_string(server.port());

  auto signer = qh_testkit::Signer::generate();
  (void)qh_security::configure_public_key(signer.public_key_text());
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
  server.set_handler([&game](const qh_testkit::Request& r) { return game.serve(r); });

  // The files the three steps fetch, for the command-line tools.
  std::vector<std::pair<std::string, std::string>> files;
  std::uint64_t bytes = 0;
  for (const auto& [path, target] : game.download_list()) {
    if (path.starts_with("/files/client") || path.starts_with("/public/")) continue;
    files.emplace_back(path, target);
    bytes += game.by_path.at(path).size();
  }
  {
    std::ofstream aria(dir / "aria2.txt");
    std::ofstream curl(dir / "curl.cfg");
    for (const auto& [path, target] : files) {
      aria << base << path << "\n  out=" << target << "\n";
      curl << "url = \"" << base << path << "\"\noutput = \"" << target << "\"\n";
    }
  }

  Stand stand;
  qh_net::NetConfig cfg;
  cfg.api_base_url = base;
  cfg.extra_root_files = {ca_file};
  cfg.use_system_roots = false;
  cfg.trust = {{"quendarholm.test"}, "127.0.0.1"};
  cfg.pins = {leaf.cert_pin(), {"", "", ""}};
  cfg.publisher_hosts[2] = game.base_host();
  auto api = qh_net::build_api_context(stand.rt.executor(), cfg);
  if (!api) {
    std::fprintf(stderr, "%s\n", api.error().c_str());
    return 1;
  }
  stand.api = *api;

  std::printf("game: %zu files, %.1f MB\n", files.size(), static_cast<double>(bytes) / 1048576.0);
  std::vector<double> ours, aria2, curl;
  for (int run = 0; run < 3; ++run) {
    const fs::path home = dir / ("ours-" + std::to_string(run));
    auto start = Clock::now();
    if (!sync_steps(stand, home)) return 1;
    ours.push_back(qh_bench::seconds_since(start));
    fs::remove_all(home);

    const fs::path a = dir / "aria2-out";
    fs::remove_all(a);
    aria2.push_back(qh_bench::run_program({"aria2c", "-j", "8", "-x", "1", "--ca-certificate=" + ca_file.string(),
                                           "--file-allocation=none", "--console-log-level=error",
                                           "--summary-interval=0", "--download-result=hide", "-q", "-d",
                                           a.string(), "-i", (dir / "aria2.txt").string()}));
    fs::remove_all(a);
    const fs::path c = dir / "curl-out";
    fs::remove_all(c);
    fs::create_directories(c);
    const fs::path here = fs::current_path();
    fs::current_path(c);
    curl.push_back(qh_bench::run_program({"curl", "-s", "--no-progress-meter", "-f", "--parallel", "--parallel-max", "8", "--cacert",
                                          ca_file.string(), "--create-dirs", "-K", (dir / "curl.cfg").string()}));
    fs::current_path(here);
    fs::remove_all(c);
    std::printf("run %d: ours %.2f s, aria2c %.2f s, curl %.2f s\n", run + 1, ours.back(), aria2.back(), curl.back());
  }
  const double o = median(ours), a = median(aria2), c = median(curl);
  std::printf("cold median: ours %.2f s (%.0f MB/s), aria2c -j 8 %.2f s, curl --parallel 8 %.2f s\n", o,
              static_cast<double>(bytes) / 1048576.0 / o, a, c);
  std::printf("ratio ours/aria2c %.2f, ours/curl %.2f (goal <= 1.0)\n", a > 0 ? o / a : -1.0, c > 0 ? o / c : -1.0);

  // Warm: a synchronised home, a new session, the cache read from its file.
  const fs::path home = dir / "warm";
  if (!sync_steps(stand, home)) return 1;
  server.clear_log();
  auto start = Clock::now();
  if (!sync_steps(stand, home)) return 1;
  std::printf("warm: %.3f s (goal well under 1 s), %zu requests\n", qh_bench::seconds_since(start),
              server.request_count());

  // Same size and time, other content: nothing may be read or fetched again.
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
    const auto size = entry.file_size();
    const auto time = fs::last_write_time(entry.path());
    std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    fs::last_write_time(entry.path(), time);
  }
  server.clear_log();
  start = Clock::now();
  if (!sync_steps(stand, home)) return 1;
  std::size_t content_requests = 0;
  for (const auto& r : server.requests()) content_requests += r.target.starts_with("/meta/") ? 0 : 1;
  std::printf("warm after rewrite: %.3f s, %zu requests, %zu outside /meta/ (goal 0)\n", qh_bench::seconds_since(start),
              server.request_count(), content_requests);
  fs::remove_all(dir);
  return 0;
}
