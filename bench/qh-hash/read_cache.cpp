// The reading of a hash cache file, as a whole process, for timing with tools that
// time commands (run the program of two builds one after the other, alternating):
//   qh-hash-read-cache write FILE ENTRIES   writes a cache file of that many entries
//                                           (asset paths, sizes, fractional times,
//                                           SHA-1 and SHA-256), as the launcher does
//   qh-hash-read-cache read FILE ROUNDS     reads it ROUNDS times, prints the entries
#include <qh_hash/cache.hpp>
#include <qh_paths/files.hpp>

#include <fmt/core.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int usage() {
  std::fputs("usage: qh-hash-read-cache write FILE ENTRIES | read FILE ROUNDS\n", stderr);
  return 2;
}

// Lowercase hexadecimal of `bytes` digits drawn from `seed`.
std::string hex_digits(std::uint64_t seed, int digits) {
  std::string out;
  while (static_cast<int>(out.size()) < digits) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    out += fmt::format("{:016x}", seed);
  }
  out.resize(static_cast<std::size_t>(digits));
  return out;
}

int write(const std::string& file, long entries) {
  qh_hash::cache::Entries all;
  for (long i = 0; i < entries; ++i) {
    const auto n = static_cast<std::uint64_t>(i);
    const std::string sha1 = hex_digits(n * 2 + 1, 40);
    qh_hash::cache::HashCacheEntry entry;
    entry.size = 300 + (n * 7919) % 2000000;
    entry.mtime_ms = 1700000000000.0 + static_cast<double>(n * 1237) + 0.125 * static_cast<double>(n % 8);
    entry.hashes.emplace_back("sha1", sha1);
    if (i % 3 != 0) entry.hashes.emplace_back("sha256", hex_digits(n * 2 + 2, 64));
    all.put(fmt::format("/home/player/.local/share/quendarholm/game/assets/objects/{}/{}", sha1.substr(0, 2), sha1),
            std::move(entry));
  }
  if (auto r = qh_paths::node::write_atomic(file, qh_hash::cache::serialize(all)); !r) {
    std::fputs("cannot write the file\n", stderr);
    return 1;
  }
  return 0;
}

int read(const std::string& file, long rounds) {
  const auto text = qh_paths::node::read_text_file(file);
  if (!text) {
    std::fputs("cannot read the file\n", stderr);
    return 1;
  }
  std::size_t entries = 0;
  for (long r = 0; r < rounds; ++r) entries += qh_hash::cache::parse_entries(*text).size();
  fmt::print("{} entries in {} rounds\n", entries, rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return usage();
  const std::string command = argv[1];
  const long count = std::strtol(argv[3], nullptr, 10);
  if (count <= 0) return usage();
  if (command == "write") return write(argv[2], count);
  if (command == "read") return read(argv[2], count);
  return usage();
}
