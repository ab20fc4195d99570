/*
 * Remembers file digests between runs, so that a file whose size and modification time are
 * unchanged need not be read again. hash_file_cached stats the file, asks get, and on a miss
 * awaits digest::file_digest and inserts the result. The entries are read from m_path at their
 * first use and, like the changed flag, are guarded by m_state_mutex. save takes m_save_lock
 * first, turns the entries into text under m_state_mutex, and writes the file with that mutex
 * free.
 */
#include "qh_hash/cache.hpp"

#include <qh_base/read_file.hpp>
#include <qh_base/utf8.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/files.hpp>
#include <qh_paths/path_rules.hpp>
#include <qh_paths/text.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qh_hash::cache {

using qh_paths::IoError;

namespace {

// The whole file's bytes.
std::expected<std::string, IoError> read_all(const std::filesystem::path& path) {
  std::string bytes;
  if (const int error = qh_base::read_file(path.c_str(), bytes)) return std::unexpected(IoError::from_errno(error));
  return bytes;
}

}  // namespace

std::string cache_key(const std::filesystem::path& path) {
  return qh_paths::node::path_to_text(qh_paths::node::resolve_from_cwd(path));
}

HashCache::HashCache(std::filesystem::path path) : m_path(std::move(path)) {}

// The caller holds m_state_mutex. A missing file is the normal first run and gives no warning;
// after any read failure the cache starts empty.
void HashCache::ensure_loaded_locked() {
  if (m_loaded) return;
  m_loaded = true;  // read at most once, whatever happens next
  auto bytes = read_all(m_path);
  if (!bytes) {
    if (bytes.error().raw_os_error() != ENOENT) {
      qh_log::warn("[HashCache] Failed to read cache: {}", bytes.error().to_string());
    }
    return;
  }
  m_entries = parse_entries(qh_base::utf8_lossy(*bytes));
}

std::optional<std::string> HashCache::get(std::string_view key, std::uint64_t size, double mtime_ms,
                                          digest::HashAlgorithm algorithm) {
  std::lock_guard lock(m_state_mutex);
  ensure_loaded_locked();
  const HashCacheEntry* entry = m_entries.find(key);
  // A NaN time equals nothing, itself included, so it is a miss.
  if (!entry || entry->size != size || !(entry->mtime_ms == mtime_ms)) return std::nullopt;
  const std::string* digest = entry->find_hash(digest::as_str(algorithm));
  if (!digest || digest->empty()) return std::nullopt;
  return *digest;
}

void HashCache::insert(std::string key, std::uint64_t size, double mtime_ms, digest::HashAlgorithm algorithm,
                       std::string digest) {
  std::lock_guard lock(m_state_mutex);
  ensure_loaded_locked();
  HashCacheEntry* entry = m_entries.find(key);
  if (entry && entry->size == size && entry->mtime_ms == mtime_ms) {
    entry->set_hash(digest::as_str(algorithm), std::move(digest));
  } else {
    // A new entry, or the file changed: digests of its old state are dropped.
    HashCacheEntry fresh;
    fresh.size = size;
    fresh.mtime_ms = mtime_ms;
    fresh.hashes.emplace_back(std::string(digest::as_str(algorithm)), std::move(digest));
    m_entries.put(std::move(key), std::move(fresh));
  }
  m_changed = true;
}

void HashCache::record_file(const std::filesystem::path& path, digest::HashAlgorithm algorithm, std::string digest) {
  // The digest is filed under the size and time of this moment, so the caller must not let the
  // file change between hashing and this call.
  auto st = qh_paths::node::stat(path);
  if (!st) return;
  insert(cache_key(path), st->size, st->mtime_ms, algorithm, std::move(digest));
}

void HashCache::save(const std::function<void()>& before_write) {
  std::lock_guard save_lock(m_save_lock);
  std::string text;
  {
    std::lock_guard lock(m_state_mutex);
    if (!m_changed) return;
    // Cleared before the write: an insert that arrives during it sets the flag again and is kept
    // for the next save.
    m_changed = false;
    text = serialize(m_entries);
  }
  if (before_write) before_write();
  std::error_code ignored;
  if (m_path.has_parent_path()) std::filesystem::create_directories(m_path.parent_path(), ignored);
  auto written = qh_paths::node::write_atomic(m_path, text);
  if (!written) {
    qh_log::warn("[HashCache] Failed to save cache: {}", written.error().to_string());
    std::lock_guard lock(m_state_mutex);
    m_changed = true;
  }
}

asio::awaitable<std::expected<std::string, IoError>> hash_file_cached(HashCache& cache, std::filesystem::path path,
                                                                      digest::HashAlgorithm algorithm,
                                                                      digest::ProgressFn progress) {
  // Taken before the hashing: if the file is changed meanwhile, the digest stays filed under the
  // old size and time, and a lookup with the new ones misses.
  auto st = qh_paths::node::stat(path);
  if (!st) co_return std::unexpected(IoError{IoError::Kind::Os, st.error(), {}});
  std::string key = cache_key(path);
  if (auto hit = cache.get(key, st->size, st->mtime_ms, algorithm)) {
    if (progress) progress(st->size, st->size, 100);
    co_return std::move(*hit);
  }
  auto digest = co_await digest::file_digest(std::move(path), algorithm, std::move(progress));
  if (!digest) co_return std::unexpected(std::move(digest.error()));
  cache.insert(std::move(key), st->size, st->mtime_ms, algorithm, *digest);
  co_return std::move(*digest);
}

}  // namespace qh_hash::cache
