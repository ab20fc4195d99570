// The file-hash cache: remembers each hashed file's size, modification time
// and digests in ".hash_cache.json" in the home folder, so that an unchanged
// file is never read again.
//
//   auto cache = std::make_shared<HashCache>(home_dir / ".hash_cache.json");
//   auto hex = co_await hash_file_cached(*cache, file, HashAlgorithm::Sha256);
//   cache->record_file(downloaded, HashAlgorithm::Sha1, verified_hex);
//   cache->save();  // writes only when something changed
//
// File form (UTF-8, compact, no line break):
//   {"version":1,"files":{"/home/u/x.jar":{"size":12,"mtimeMs":1700000000123.5,"sha1":"...","sha256":"..."}}}
//
// An entry counts only while both size and mtimeMs equal the file's current
// values exactly. The file is read once per cache object, on the first get or
// insert; a missing, unreadable, corrupt or foreign file reads as an empty
// cache (unreadable: one WARN line), never as an error. Every operation is
// safe from any thread.
#pragma once

#include "qh_hash/digest.hpp"

#include <qh_paths/io_error.hpp>

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qh_hash::cache {

struct HashCacheEntry {
  // Digest name ("sha1", "sha256") to lowercase hexadecimal, in insertion order.
  std::vector<std::pair<std::string, std::string>> hashes;
  std::uint64_t size = 0;
  double mtime_ms = 0.0;

  [[nodiscard]] const std::string* find_hash(std::string_view name) const;
  void set_hash(std::string_view name, std::string digest);  // replaces in place or appends
};

// Cache key to entry, in insertion order, with lookup by key.
class Entries {
 public:
  using Item = std::pair<std::string, HashCacheEntry>;

  [[nodiscard]] HashCacheEntry* find(std::string_view key);
  [[nodiscard]] const HashCacheEntry* find(std::string_view key) const;
  // Replaces the entry of an existing key in its place, else appends.
  HashCacheEntry& put(std::string key, HashCacheEntry entry);

  [[nodiscard]] std::size_t size() const { return m_items.size(); }
  [[nodiscard]] bool empty() const { return m_items.empty(); }
  [[nodiscard]] auto begin() const { return m_items.begin(); }
  [[nodiscard]] auto end() const { return m_items.end(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<Item> m_items;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> m_index;
};

class HashCache {
 public:
  explicit HashCache(std::filesystem::path path);
  HashCache(const HashCache&) = delete;
  HashCache& operator=(const HashCache&) = delete;

  // The stored digest when the entry matches size and time exactly and holds
  // a non-empty digest of that algorithm.
  [[nodiscard]] std::optional<std::string> get(std::string_view key, std::uint64_t size, double mtime_ms,
                                               digest::HashAlgorithm algorithm);
  void insert(std::string key, std::uint64_t size, double mtime_ms, digest::HashAlgorithm algorithm,
              std::string digest);
  // Stores a digest just computed or verified for a file on disk under its
  // current size and time; does nothing when the file cannot be examined.
  void record_file(const std::filesystem::path& path, digest::HashAlgorithm algorithm, std::string digest);
  // Writes the file when anything changed; never fails (a failure is logged
  // and retried by the next save). `before_write`, when given, runs after the
  // entries to write are taken and before they are written: making the files
  // they vouch for durable there leaves no entry written ahead of its file.
  void save(const std::function<void()>& before_write = {});

  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

 private:
  void ensure_loaded_locked();

  std::filesystem::path m_path;
  std::mutex m_state_mutex;
  bool m_loaded = false;
  bool m_changed = false;
  Entries m_entries;
  std::mutex m_save_lock;  // taken before m_state_mutex
};

// The path resolved against the current directory, as text (invalid bytes
// replaced by U+FFFD), letter case unchanged.
[[nodiscard]] std::string cache_key(const std::filesystem::path& path);

// The entries of a cache file's text; anything unreadable gives fewer or no
// entries, never an error.
[[nodiscard]] Entries parse_entries(std::string_view text);

// The whole cache file text for these entries.
[[nodiscard]] std::string serialize(const Entries& entries);
// A modification time as the file writes it: "null" when not finite, a plain
// integer when whole and below 1e21 in magnitude, else the shortest plain
// decimal that reads back the same.
[[nodiscard]] std::string format_time(double mtime_ms);

// The file's digest: from the cache when size and time match (the file is
// not read; the callback gets (size, size, 100) once), else computed with
// digest::file_digest and stored. Fails only when the file cannot be
// examined or read.
[[nodiscard]] asio::awaitable<std::expected<std::string, qh_paths::IoError>> hash_file_cached(
    HashCache& cache, std::filesystem::path path, digest::HashAlgorithm algorithm, digest::ProgressFn progress = {});

}  // namespace qh_hash::cache
