// Measures, in one run:
//  1. digest throughput of qh_hash on a 512 MiB file against sha256sum and
//     sha1sum on the same file (best of three, page cache warm; goal: ratio
//     at least 0.9), and checks that the digests agree;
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
#include <spawn.h>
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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qh_bench::Clock;
using qh_hash::digest::HashAlgorithm;

constexpr std::uint64_t kBigFileBytes = 512ull << 20;
constexpr int kSmallFiles = 10000;
constexpr int kRounds = 3;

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

// Runs a coreutils digest tool on the file; gives its hexadecimal digest.
std::string run_tool(const char* tool, const fs::path& file) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::string file_arg = file.string();
  char* argv[] = {const_cast<char*>(tool), file_arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, tool, &actions, nullptr, argv, environ) != 0) fail(std::string("cannot start ") + tool);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(std::string(tool) + " failed");
  return out.substr(0, out.find(' '));
}

// Best time of kRounds runs of `run`, which gives a digest; all must agree.
double best_of(const std::function<std::string()>& run, std::string& digest) {
  double best = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    std::string d = run();
    best = std::min(best, seconds_since(start));
    if (!digest.empty() && d != digest) fail("digests differ: " + d + " vs " + digest);
    digest = d;
  }
  return best;
}

void digest_throughput(qh_rt::Runtime& rt, const fs::path& dir) {
  auto big = dir / "big.bin";
  auto start = Clock::now();
  make_big_file(big);
  fmt::print("512 MiB test file written in {:.2f} s\n", seconds_since(start));
  const double mib = static_cast<double>(kBigFileBytes) / (1 << 20);

  struct Pair {
    HashAlgorithm algorithm;
    const char* tool;
  } pairs[] = {{HashAlgorithm::Sha256, "sha256sum"}, {HashAlgorithm::Sha1, "sha1sum"}};
  fmt::print("\nDigest throughput, best of {} runs, page cache warm:\n", kRounds);
  for (auto& pair : pairs) {
    std::string digest;
    double tool_s = best_of([&] { return run_tool(pair.tool, big); }, digest);
    double ours_s = best_of(
        [&] {
          auto r = rt.block_on(qh_hash::digest::file_digest(big, pair.algorithm));
          if (!r) fail("file_digest: " + r.error().to_string());
          return *r;
        },
        digest);
    fmt::print("  {:<7} qh_hash {:8.1f} MiB/s   {:<9} {:8.1f} MiB/s   ratio {:.2f}  (digests agree)\n",
               qh_hash::digest::as_str(pair.algorithm), mib / ours_s, pair.tool, mib / tool_s, tool_s / ours_s);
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
