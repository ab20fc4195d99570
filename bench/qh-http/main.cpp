// Loopback benchmark of qh-http against `curl` on the same stand-in server.
//
//   qh-http-bench [big-MiB=512] [small-count=2000] [rounds=7]
//
// Every round makes new connections on both sides and the order alternates
// (ours first in even rounds). Each round is printed, then the median and the
// spread of the ratios and the connections each side opened.
//  - One large body: qh-http from send to the last byte against curl's own
//    transfer timer (-w %{time_total}, so curl's process start does not count);
//    throughput ratio, goal >= 0.95.
//  - Many 16 KiB GETs with 8 in flight against curl --parallel --parallel-max 8,
//    whose wall time less its measured start-up (a curl run that fetches
//    nothing) is compared; time ratio, goal <= 0.9.
// First it prints how long a TLS set-up over the system roots takes, first in
// the process and again.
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

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "qh-http-bench: %s\n", what);
  std::exit(1);
}

void summary(const char* what, const std::vector<double>& ratios, std::uint64_t ours_connections, int curl_connections,
             const char* goal) {
  const auto s = qh_bench::spread_of(ratios);
  std::printf("  %s: median %.2f, spread %.2f-%.2f (%s); connections opened: qh-http %llu, curl %d\n", what, s.median,
              s.low, s.high, goal, static_cast<unsigned long long>(ours_connections), curl_connections);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t big_mib = argc > 1 ? std::stoull(argv[1]) : 512;
  const int small_count = argc > 2 ? std::stoi(argv[2]) : 2000;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 7;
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

  // The TLS set-up over the system roots: no root is read here (the hashed folder
  // is read per issuer during a handshake), so every set-up should cost alike.
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    auto set_up = qh_http::make_web_pki_verifier({ca_file}, true);
    if (!set_up) fail(set_up.error().c_str());
    std::printf("TLS set-up with the system roots, %s: %.2f ms\n", i == 0 ? "first in the process" : "again",
                seconds_since(start) * 1e3);
  }

  qh_rt::Runtime rt;
  auto verifier = qh_http::make_web_pki_verifier({ca_file}, false);
  if (!verifier) fail(verifier.error().c_str());
  qh_http::ClientConfig config;
  config.user_agent = "Quendarholm-Launcher/2.0.0";
  config.verifier = *verifier;
  const std::vector<std::string> curl_base = {"curl", "-s", "-S", "--fail", "--cacert", ca_file.string()};

  // One large body.
  std::printf("large body of %llu MiB, %d rounds:\n", static_cast<unsigned long long>(big_mib), rounds);
  std::vector<double> big_ratios;
  std::uint64_t ours_connections = 0;
  int curl_connections = 0;
  for (int round = 0; round < rounds; ++round) {
    double ours = 0, curl = 0;
    auto run_ours = [&] {
      auto client = qh_http::HttpClient::create(config);  // a new connection
      const auto before = server.connections_accepted();
      const auto start = Clock::now();
      if (rt.block_on(drain(client, server.url("/big"))) != big) fail("qh-http received a short body");
      ours = seconds_since(start);
      ours_connections += server.connections_accepted() - before;
    };
    auto run_curl = [&] {
      auto args = curl_base;
      args.insert(args.end(), {"-o", "/dev/null", server.url("/big")});
      auto c = qh_bench::run_curl(args);
      if (!c) fail("curl failed");
      curl = c->time_total;
      curl_connections += c->connects;
    };
    qh_bench::in_alternating_order(round, run_ours, run_curl);
    big_ratios.push_back(curl / ours);
    const double mib = static_cast<double>(big_mib);
    std::printf("  round %d: qh-http %.0f MiB/s, curl %.0f MiB/s, throughput ratio %.2f\n", round + 1, mib / ours,
                mib / curl, curl / ours);
  }
  summary("throughput ratio", big_ratios, ours_connections, curl_connections, "goal >= 0.95");

  // Many small bodies with eight in flight.
  std::ofstream cfg(dir / "urls.cfg");
  for (int i = 0; i < small_count; ++i)
    cfg << "url = \"" << server.url("/small/" + std::to_string(i)) << "\"\noutput = \"/dev/null\"\n";
  cfg.close();
  std::printf("%d GETs of 16 KiB, %d in flight, %d rounds:\n", small_count, kInFlight, rounds);
  std::vector<double> small_ratios, startups;
  ours_connections = 0;
  curl_connections = 0;
  for (int round = 0; round < rounds; ++round) {
    double ours = 0, curl = 0;
    auto run_ours = [&] {
      auto client = qh_http::HttpClient::create(config);  // connections made inside the timing
      const auto before = server.connections_accepted();
      const auto start = Clock::now();
      if (rt.block_on(many(client, server.url("/small/"), small_count, kInFlight)) !=
          kSmall * static_cast<std::uint64_t>(small_count))
        fail("qh-http received short small bodies");
      ours = seconds_since(start);
      ours_connections += server.connections_accepted() - before;
    };
    auto run_curl = [&] {
      auto idle = curl_base;  // curl's start-up: the same options, a transfer of nothing
      idle.insert(idle.end(), {"-o", "/dev/null", "file:///dev/null"});
      const double startup = qh_bench::run_program(idle);
      auto args = curl_base;
      args.insert(args.end(), {"--no-progress-meter", "--parallel", "--parallel-max", std::to_string(kInFlight), "-K",
                               (dir / "urls.cfg").string()});
      auto c = qh_bench::run_curl(args);
      if (!c || startup < 0) fail("curl failed");
      startups.push_back(startup);
      curl = c->wall - startup;
      curl_connections += c->connects;
    };
    qh_bench::in_alternating_order(round, run_ours, run_curl);
    small_ratios.push_back(ours / curl);
    std::printf("  round %d: qh-http %.3f s, curl %.3f s (start-up %.3f s taken off), time ratio %.2f\n", round + 1, ours,
                curl, startups.back(), ours / curl);
  }
  summary("time ratio", small_ratios, ours_connections, curl_connections, "goal <= 0.9");
  std::filesystem::remove_all(dir);
  return 0;
}
