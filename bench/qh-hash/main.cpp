// Measures, in one run:
//  1. digest throughput of qh_hash on a 512 MiB file against `openssl dgst`
//     (the same library: the fair ratio, goal at least 0.9), both as whole
//     processes (ours is qh-hash-file), and coreutils' sha256sum and sha1sum,
//     five rounds in alternating order, median and spread, with the in-process
//     time beside them; checks that the digests agree;
//  2. the time to confirm 10,000 unchanged files through a warm hash cache.
//     The files' contents are changed behind the cache's back (same size,
//     same time) before the confirmations, so every confirmation that still
//     gives the stored digest shows the file was not read.
// Files live in a private temporary folder that is removed at the end.
#include "../common/timing.hpp"
#include <qh_hash/cache.hpp>
#include <qh_hash/digest.hpp>
#include <qh_rt/runtime.hpp>

#include <fmt/core.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qh_bench::Clock;
using qh_hash::digest::HashAlgorithm;

constexpr std::uint64_t kBigFileBytes = 512ull << 20;
constexpr int kSmallFiles = 10000;
constexpr int kRounds = 5;

[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "qh-hash-bench: {}\n", what);
  std::exit(1);
}

using qh_bench::seconds_since;

void write_file(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("write " + path.string());
  ::close(fd);
}

void make_big_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail("create " + path.string());
  std::vector<std::uint64_t> block((1 << 20) / 8);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::uint64_t written = 0; written < kBigFileBytes; written += block.size() * 8) {
    for (auto& word : block) {  // xorshift64: cheap, incompressible enough
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    if (::write(fd, block.data(), block.size() * 8) != static_cast<ssize_t>(block.size() * 8)) fail("write big file");
  }
  ::close(fd);
}

// Runs a digest tool on the file (coreutils or "openssl dgst -r"); gives its
// hexadecimal digest and the process's wall time.
std::string run_tool(std::vector<std::string> args, const fs::path& file, double& seconds) {
  args.push_back(file.string());
  auto run = qh_bench::run_program_output(args);
  if (!run) fail(args.front() + " failed");
  seconds = run->seconds;
  return run->out.substr(0, run->out.find(' '));
}

void digest_throughput(qh_rt::Runtime& rt, const fs::path& dir) {
  auto big = dir / "big.bin";
  auto start = Clock::now();
  make_big_file(big);
  fmt::print("512 MiB test file written in {:.2f} s\n", seconds_since(start));
  const double mib = static_cast<double>(kBigFileBytes) / (1 << 20);

  // coreutils may be built without the processor's SHA instructions; openssl dgst
  // runs the same library code as qh_hash, so its ratio is the fair one. Both are
  // raced as whole processes: qh-hash-file (beside this program) against openssl,
  // in alternating order; the in-process time is shown beside them.
  const auto hash_file = (fs::read_symlink("/proc/self/exe").parent_path() / "qh-hash-file").string();
  struct Row {
    HashAlgorithm algorithm;
    std::vector<std::string> coreutils, openssl, ours;
  } rows[] = {{HashAlgorithm::Sha256, {"sha256sum"}, {"openssl", "dgst", "-sha256", "-r"}, {hash_file, "sha256"}},
              {HashAlgorithm::Sha1, {"sha1sum"}, {"openssl", "dgst", "-sha1", "-r"}, {hash_file, "sha1"}}};
  fmt::print("\nDigest throughput, {} rounds in alternating order, page cache warm, whole processes\n"
             "(median, low-high; in-process: qh_hash called inside this program):\n",
             kRounds);
  for (auto& row : rows) {
    std::vector<double> in_process, ours, coreutils, openssl;
    std::string digest;
    auto agree = [&](const std::string& d) {
      if (!digest.empty() && d != digest) fail("digests differ: " + d + " vs " + digest);
      digest = d;
    };
    for (int round = 0; round < kRounds; ++round) {
      auto run_ours = [&] {
        double t = 0;
        agree(run_tool(row.ours, big, t));
        ours.push_back(t);
      };
      auto run_openssl = [&] {
        double t = 0;
        agree(run_tool(row.openssl, big, t));
        openssl.push_back(t);
      };
      qh_bench::in_alternating_order(round, run_ours, run_openssl);
      double t = 0;
      agree(run_tool(row.coreutils, big, t));
      coreutils.push_back(t);
      auto t0 = Clock::now();
      auto r = rt.block_on(qh_hash::digest::file_digest(big, row.algorithm));
      if (!r) fail("file_digest: " + r.error().to_string());
      in_process.push_back(seconds_since(t0));
      agree(*r);
    }
    std::vector<double> vs_coreutils, vs_openssl;
    for (int i = 0; i < kRounds; ++i) {
      vs_coreutils.push_back(coreutils[i] / ours[i]);
      vs_openssl.push_back(openssl[i] / ours[i]);
    }
    auto line = [&](const char* who, const std::vector<double>& seconds) {
      const auto s = qh_bench::spread_of(seconds);
      fmt::print("  {:<7} {:<14} {:7.1f} ms ({:.1f}-{:.1f})  {:7.1f} MiB/s\n", qh_hash::digest::as_str(row.algorithm),
                 who, s.median * 1e3, s.low * 1e3, s.high * 1e3, mib / s.median);
    };
    line("qh-hash-file", ours);
    line("openssl dgst", openssl);
    line(row.coreutils.front().c_str(), coreutils);
    line("in-process", in_process);
    const auto c = qh_bench::spread_of(vs_coreutils), l = qh_bench::spread_of(vs_openssl);
    fmt::print("          openssl dgst's time / ours (same library) {:.2f} ({:.2f}-{:.2f}); {}'s / ours {:.2f} "
               "({:.2f}-{:.2f})  (digests agree)\n",
               l.median, l.low, l.high, row.coreutils.front(), c.median, c.low, c.high);
  }
  fs::remove(big);
}

void warm_cache_confirmations(qh_rt::Runtime& rt, const fs::path& dir) {
  auto files_dir = dir / "files";
  std::vector<fs::path> files;
  files.reserve(kSmallFiles);
  for (int i = 0; i < kSmallFiles; ++i) {
    auto sub = files_dir / fmt::format("{:02x}", i % 256);
    fs::create_directories(sub);
    files.push_back(sub / fmt::format("object-{:05d}.bin", i));
    write_file(files.back(), fmt::format("{:0>64}", i));
  }
  auto cache_path = dir / ".hash_cache.json";

  // Cold: every file is hashed and stored; then the cache is saved.
  std::vector<std::string> stored(kSmallFiles);
  {
    qh_hash::cache::HashCache cache(cache_path);
    auto start = Clock::now();
    rt.block_on([&]() -> asio::awaitable<void> {
      for (int i = 0; i < kSmallFiles; ++i) {
        auto r = co_await qh_hash::cache::hash_file_cached(cache, files[i], HashAlgorithm::Sha256);
        if (!r) fail(r.error().to_string());
        stored[i] = *r;
      }
    }());
    fmt::print("\nHash cache, {} files of 64 bytes:\n", kSmallFiles);
    fmt::print("  cold (hash + store) : {:8.1f} ms\n", seconds_since(start) * 1e3);
    start = Clock::now();
    cache.save();
    fmt::print("  save                : {:8.1f} ms ({} bytes)\n", seconds_since(start) * 1e3, fs::file_size(cache_path));
  }

  // Change every file's content behind the cache's back, same size and time.
  for (auto& file : files) {
    auto mtime = fs::last_write_time(file);
    write_file(file, std::string(64, 'z'));
    fs::last_write_time(file, mtime);
  }

  // Warm: a new cache object loads the file once, then confirms every file.
  qh_hash::cache::HashCache cache(cache_path);
  auto start = Clock::now();
  (void)cache.get("", 0, 0, HashAlgorithm::Sha256);  // loads the file
  double load_ms = seconds_since(start) * 1e3;
  int same = 0;
  start = Clock::now();
  rt.block_on([&]() -> asio::awaitable<void> {
    for (int i = 0; i < kSmallFiles; ++i) {
      auto r = co_await qh_hash::cache::hash_file_cached(cache, files[i], HashAlgorithm::Sha256);
      if (r && *r == stored[i]) ++same;
    }
  }());
  double confirm_ms = seconds_since(start) * 1e3;
  fmt::print("  load cache file     : {:8.1f} ms\n", load_ms);
  fmt::print("  confirm {} files : {:8.1f} ms ({:.2f} us per file; goal: well under 1000 ms)\n", kSmallFiles,
             confirm_ms, confirm_ms * 1e3 / kSmallFiles);
  fmt::print("  stored digests given: {} of {} (files changed behind the cache were not read)\n", same, kSmallFiles);
  if (same != kSmallFiles) fail("a confirmation read a file");
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  std::string pattern = (base / "qh-hash-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp in " + base.string());
  fs::path dir = pattern;
  fmt::print("qh-hash-bench in {} ({} hashing permits)\n", dir.string(), qh_hash::digest::hash_concurrency());
  {
    qh_rt::Runtime rt;
    digest_throughput(rt, dir);
    warm_cache_confirmations(rt, dir);
  }
  fs::remove_all(dir);
  return 0;
}
