// Loopback benchmark of the streaming download against `curl`.
//
//   qh-download-bench [MiB=1024] [rounds=5] [folder=temporary folder]
//
// Downloads a file of 256 MiB and one of the given size (default 1 GiB) from the
// HTTPS stand-in into a file in the folder (put it on the disk to measure), in
// rounds of alternating order with new connections on both sides. Every round
// prints download_to_file's time (from the call to the closed file) against
// curl's own transfer timer (-w %{time_total}) for `curl -o file`; then the
// median and spread of the throughput ratio (goal: median >= 1.0, no round
// below 0.8), the connections each side opened, and how much the peak resident
// memory of the process rose above its level before a download (goal: under
// 64 MiB, whatever the file's size).
#include "../common/timing.hpp"
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qh_net/download.hpp"
#include "qh_net/setup.hpp"
#include "qh_rt/runtime.hpp"
#include "qh_testkit/https_server.hpp"

namespace {

using namespace std::chrono_literals;
using qh_bench::Clock;
using qh_bench::seconds_since;
constexpr const char* kHost = "cdn.quendarholm.test";

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Starts a new peak (VmHWM) at the present resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "qh-download-bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t big_mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  const std::filesystem::path base = argc > 3 ? std::filesystem::path(argv[3]) : std::filesystem::temp_directory_path();
  const auto dir = base / ("qh-download-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto ca = qh_testkit::TestCa::create("Bench Root");
  const auto ca_file = ca.write_pem(dir / "ca.pem");
  qh_testkit::HttpsServer server({.cert = ca.issue({.dns = {kHost}}), .threads = 2});
  server.set_handler([](const qh_testkit::Request& r) {
    return qh_testkit::Reply::generated(std::stoull(r.target.substr(1)) << 20);
  });
  const std::string port = std::to_string(server.port());

  qh_rt::Runtime rt;
  qh_net::NetConfig cfg;
  cfg.api_base_url = std::string("https://") + kHost + ":" + port;
  cfg.extra_root_files = {ca_file};
  cfg.use_system_roots = false;
  cfg.trust = {{"quendarholm.test"}, "api.quendarholm.test"};
  cfg.resolve = {std::string(kHost) + ":" + port + ":127.0.0.1"};

  for (std::uint64_t mib : {std::uint64_t{256}, big_mib}) {
    const std::string url = cfg.api_base_url + "/" + std::to_string(mib);
    const auto target = dir / "qh.bin";
    const auto curl_target = dir / "curl.bin";
    std::printf("%llu MiB to %s, %d rounds:\n", static_cast<unsigned long long>(mib), dir.c_str(), rounds);
    std::vector<double> ratios;
    long peak_rise_kib = 0;
    std::uint64_t ours_connections = 0;
    int curl_connections = 0;
    for (int round = 0; round < rounds; ++round) {
      double ours = 0, curl = 0;
      auto run_ours = [&] {
        auto api = qh_net::build_api_context(cfg);  // new clients: a new connection
        if (!api) fail(api.error());
        std::filesystem::remove(target);
        qh_net::download::DownloadRequest request;
        request.client = api->no_redirect_client;
        request.api_base = api->base_url;
        request.url = url;
        request.path = target;
        request.options.attempts = 1;
        const auto before_connections = server.connections_accepted();
        reset_peak();
        const long before = status_kib("VmRSS");
        const auto start = Clock::now();
        auto done = rt.block_on(qh_net::download::download_to_file(std::move(request)));
        ours = seconds_since(start);
        peak_rise_kib = std::max(peak_rise_kib, status_kib("VmHWM") - before);
        ours_connections += server.connections_accepted() - before_connections;
        if (!done || std::filesystem::file_size(target) != (mib << 20))
          fail(std::string("download failed: ") + (done ? "wrong size" : qh_net::download::to_string(done.error())));
        std::filesystem::remove(target);
      };
      auto run_curl = [&] {
        std::filesystem::remove(curl_target);
        auto c = qh_bench::run_curl({"curl", "-s", "-S", "--fail", "--cacert", ca_file.string(), "--resolve",
                                     cfg.resolve.front(), "-o", curl_target.string(), url});
        if (!c) fail("curl failed");
        curl = c->time_total;
        curl_connections += c->connects;
        std::filesystem::remove(curl_target);
      };
      qh_bench::in_alternating_order(round, run_ours, run_curl);
      ratios.push_back(curl / ours);
      std::printf("  round %d: download_to_file %.0f MiB/s, curl %.0f MiB/s, throughput ratio %.2f\n", round + 1,
                  static_cast<double>(mib) / ours, static_cast<double>(mib) / curl, curl / ours);
    }
    const auto s = qh_bench::spread_of(ratios);
    std::printf(
        "  throughput ratio: median %.2f, spread %.2f-%.2f (goal: median >= 1.0, none below 0.8); connections opened: "
        "download_to_file %llu, curl %d; peak memory +%.1f MiB over the level before a download (goal < 64)\n",
        s.median, s.low, s.high, static_cast<unsigned long long>(ours_connections), curl_connections,
        static_cast<double>(peak_rise_kib) / 1024.0);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
