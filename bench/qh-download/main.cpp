// Loopback benchmark of the streaming download against `curl`.
//
//   qh-download-bench [MiB=1024]
//
// Downloads a file of 256 MiB and one of the given size (default 1 GiB) from the
// HTTPS stand-in into a file on disk, best of three runs each, and prints the
// throughput against `curl -o file` (goal >= 0.9) and how much the peak resident
// memory of the process rose above its level before the download (goal: under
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
constexpr const char* kHost = "cdn.quendarholm.test";

using qh_bench::run_program;
using qh_bench::seconds_since;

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

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t big_mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const auto dir = std::filesystem::temp_directory_path() / ("qh-download-bench-" + std::to_string(::getpid()));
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
  auto api = qh_net::build_api_context(rt.executor(), cfg);
  if (!api) {
    std::fprintf(stderr, "%s\n", api.error().c_str());
    return 1;
  }

  for (std::uint64_t mib : {std::uint64_t{256}, big_mib}) {
    const std::string url = cfg.api_base_url + "/" + std::to_string(mib);
    const auto target = dir / "qh.bin";
    const auto curl_target = dir / "curl.bin";
    double qh = 1e9, curl = 1e9;
    long peak_rise_kib = 0;
    for (int run = 0; run < 3; ++run) {
      std::filesystem::remove(target);
      qh_net::download::DownloadRequest request;
      request.client = api->no_redirect_client;
      request.api_base = api->base_url;
      request.url = url;
      request.path = target;
      request.options.attempts = 1;
      reset_peak();
      const long before = status_kib("VmRSS");
      const auto start = Clock::now();
      auto done = rt.block_on(qh_net::download::download_to_file(std::move(request)));
      const double t = seconds_since(start);
      peak_rise_kib = std::max(peak_rise_kib, status_kib("VmHWM") - before);
      if (!done || std::filesystem::file_size(target) != (mib << 20)) {
        std::fprintf(stderr, "download failed: %s\n", done ? "wrong size" : qh_net::download::to_string(done.error()).c_str());
        return 1;
      }
      qh = std::min(qh, t);
      std::filesystem::remove(target);

      std::filesystem::remove(curl_target);
      const double c = run_program({"curl", "-s", "-S", "--fail", "--cacert", ca_file.string(), "--resolve",
                                    cfg.resolve.front(), "-o", curl_target.string(), url});
      if (c < 0) {
        std::fprintf(stderr, "curl failed\n");
        return 1;
      }
      curl = std::min(curl, c);
      std::filesystem::remove(curl_target);
    }
    std::printf(
        "%llu MiB to disk: download_to_file %.0f MiB/s, curl %.0f MiB/s, throughput ratio %.2f (goal >= 0.9); "
        "peak memory +%.1f MiB over the level before the download (goal < 64)\n",
        static_cast<unsigned long long>(mib), static_cast<double>(mib) / qh, static_cast<double>(mib) / curl, curl / qh,
        static_cast<double>(peak_rise_kib) / 1024.0);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
