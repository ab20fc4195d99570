// Loopback benchmark of qh-http against `curl` on the same stand-in server.
//
//   qh-http-bench [big-MiB=512] [small-count=2000]
//
// Prints the throughput of one large body (qh-http / curl -o /dev/null; goal
// >= 0.9) and the time of many 16 KiB GETs with 8 in flight (qh-http / curl
// --parallel --parallel-max 8; goal <= 1.1).
#include "../common/timing.hpp"
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qh_http/client.hpp"
#include "qh_rt/runtime.hpp"
#include "qh_rt/task.hpp"
#include "qh_testkit/https_server.hpp"

namespace {

using namespace std::chrono_literals;
using qh_bench::Clock;

using qh_bench::run_program;
using qh_bench::seconds_since;

qh_http::Request get(std::string url) {
  qh_http::Request r;
  r.url = std::move(url);
  return r;
}

asio::awaitable<std::uint64_t> drain(std::shared_ptr<qh_http::HttpClient> client, std::string url) {
  auto response = co_await client->send(get(std::move(url)), 30s);
  if (!response) co_return 0;
  std::uint64_t total = 0;
  for (;;) {
    auto chunk = co_await response->next_chunk(30s);
    if (!chunk || !*chunk) break;
    total += (*chunk)->size();
    response->recycle(std::move(**chunk));
  }
  co_return total;
}

asio::awaitable<std::uint64_t> many(std::shared_ptr<qh_http::HttpClient> client, std::string base, int count,
                                    int in_flight) {
  auto next = std::make_shared<std::atomic<int>>(0);
  qh_rt::TaskSet<std::uint64_t> set(co_await asio::this_coro::executor);
  for (int w = 0; w < in_flight; ++w) {
    set.spawn([](auto c, std::string b, int n, auto counter) -> asio::awaitable<std::uint64_t> {
      std::uint64_t bytes = 0;
      for (int i = (*counter)++; i < n; i = (*counter)++) bytes += co_await drain(c, b + std::to_string(i));
      co_return bytes;
    }(client, base, count, next));
  }
  std::uint64_t total = 0;
  while (auto done = co_await set.join_next())
    if (*done) total += **done;
  co_return total;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t big_mib = argc > 1 ? std::stoull(argv[1]) : 512;
  const int small_count = argc > 2 ? std::stoi(argv[2]) : 2000;
  const std::uint64_t big = big_mib << 20;
  constexpr std::uint64_t kSmall = 16 * 1024;
  constexpr int kInFlight = 8;

  const auto dir = std::filesystem::temp_directory_path() / ("qh-http-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto ca = qh_testkit::TestCa::create("Bench Root");
  const auto ca_file = ca.write_pem(dir / "ca.pem");
  qh_testkit::HttpsServer server({.cert = ca.issue({.dns = {"localhost"}, .ips = {"127.0.0.1"}}), .threads = 4});
  server.set_handler([big](const qh_testkit::Request& r) {
    return qh_testkit::Reply::generated(r.target == "/big" ? big : kSmall);
  });

  qh_rt::Runtime rt;
  auto verifier = qh_http::make_web_pki_verifier({ca_file}, false);
  if (!verifier) {
    std::fprintf(stderr, "%s\n", verifier.error().c_str());
    return 1;
  }
  qh_http::ClientConfig config;
  config.user_agent = "Quendarholm-Launcher/2.0.0";
  config.verifier = *verifier;
  auto client = qh_http::HttpClient::create(rt.executor(), config);

  // One large body: best of three runs each.
  double qh_big = 1e9, curl_big = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto start = Clock::now();
    const auto got = rt.block_on(drain(client, server.url("/big")));
    if (got != big) {
      std::fprintf(stderr, "qh-http received %llu of %llu bytes\n", static_cast<unsigned long long>(got),
                   static_cast<unsigned long long>(big));
      return 1;
    }
    qh_big = std::min(qh_big, seconds_since(start));
    const double c = run_program({"curl", "-s", "-S", "--fail", "--cacert", ca_file.string(), "-o", "/dev/null",
                                  server.url("/big")});
    if (c < 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    curl_big = std::min(curl_big, c);
  }
  const double mib = static_cast<double>(big) / (1 << 20);
  std::printf("large body %llu MiB: qh-http %.0f MiB/s, curl %.0f MiB/s, throughput ratio %.2f (goal >= 0.9)\n",
              static_cast<unsigned long long>(big_mib), mib / qh_big, mib / curl_big, curl_big / qh_big);

  // Many small bodies with eight in flight.
  std::ofstream cfg(dir / "urls.cfg");
  for (int i = 0; i < small_count; ++i)
    cfg << "url = \"" << server.url("/small/" + std::to_string(i)) << "\"\noutput = \"/dev/null\"\n";
  cfg.close();
  double qh_small = 1e9, curl_small = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto fresh = qh_http::HttpClient::create(rt.executor(), config);  // connections made inside the timing
    auto start = Clock::now();
    const auto got = rt.block_on(many(fresh, server.url("/small/"), small_count, kInFlight));
    if (got != kSmall * static_cast<std::uint64_t>(small_count)) {
      std::fprintf(stderr, "qh-http received %llu bytes of small bodies\n", static_cast<unsigned long long>(got));
      return 1;
    }
    qh_small = std::min(qh_small, seconds_since(start));
    const double c = run_program({"curl", "-s", "-S", "--fail", "--cacert", ca_file.string(), "--no-progress-meter", "--parallel",
                                  "--parallel-max", std::to_string(kInFlight), "-K", (dir / "urls.cfg").string()});
    if (c < 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    curl_small = std::min(curl_small, c);
  }
  std::printf("%d GETs of 16 KiB, %d in flight: qh-http %.3f s, curl %.3f s, time ratio %.2f (goal <= 1.1)\n",
              small_count, kInFlight, qh_small, curl_small, qh_small / curl_small);
  std::printf("connections accepted by the stand-in: %llu\n",
              static_cast<unsigned long long>(server.connections_accepted()));
  std::filesystem::remove_all(dir);
  return 0;
}
