// Small pieces shared by the steps of the synchronisation run.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <system_error>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "qh_hash/cache.hpp"
#include "qh_rt/blocking.hpp"
#include "qh_security/safe_name.hpp"
#include "qh_sync/error.hpp"
#include "qh_sync/flush.hpp"
#include "qh_sync/session.hpp"

namespace qh_sync::detail {

// The text under which a download's target is kept apart from the others: its joined,
// normalised path, or the refused name itself (its download fails anyway).
[[nodiscard]] inline std::string target_key(const std::filesystem::path& folder, const std::string& name) {
  auto joined = qh_security::safe_join(folder, name);
  if (!joined) return "refused:" + name;
  return joined->lexically_normal().string();
}

[[nodiscard]] inline SyncError io_error(std::string_view op, std::filesystem::path path, std::error_code code) {
  return SyncError{SyncError::Io{qh_paths::node::FsError(op, std::move(path), code)}};
}

// Creates the folder with its missing parents on the blocking pool; Io "mkdir" on failure.
inline asio::awaitable<std::expected<void, SyncError>> make_folder(std::filesystem::path folder) {
  auto make = [folder] {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return ec;
  };
  const std::error_code made = co_await qh_rt::run_blocking(std::move(make));
  if (made) co_return std::unexpected(io_error("mkdir", folder, made));
  co_return std::expected<void, SyncError>{};
}

// Once per step, on the blocking pool: what the step wrote reaches the disk before a
// marker or the saved hash cache vouches for it.
inline asio::awaitable<void> flush_step(std::filesystem::path folder, std::filesystem::path other = {}) {
  auto to_disk = [folder, other] { flush::folders({folder, other}); };
  co_await qh_rt::run_blocking(std::move(to_disk));
}

// The end of a step whose files are complete: they reach the disk, then `vouch` writes
// what stands for them (its marker). Within a run both happen on the flush's own thread
// while the next step goes on (the run's end waits for them); otherwise before this
// returns, on the blocking pool.
inline asio::awaitable<void> finish_step(std::filesystem::path folder, std::filesystem::path other = {},
                                         std::move_only_function<void()> vouch = {}) {
  auto finish = [folder = std::move(folder), other = std::move(other), vouch = std::move(vouch)]() mutable {
    flush::finish({std::move(folder), std::move(other)}, std::move(vouch));
  };
  return qh_rt::run_blocking(std::move(finish));
}

// Saves the session's hash cache once the files it vouches for are on disk: the
// entries are taken first, then flushed, so that an entry a download adds meanwhile
// waits for the next save. Within a run on the flush's thread after the steps'
// finishes queued before (flush::later); otherwise now, blocking.
inline void save_hash_cache(const SyncSession& session) {
  if (!session.hash_cache) return;
  flush::later([cache = session.hash_cache, home = session.home_dir, game = session.game_dir] {
    flush::save_cache(*cache, {home, game});
  });
}

// save_hash_cache on the blocking pool.
inline asio::awaitable<void> save_hash_cache_async(std::shared_ptr<const SyncSession> session) {
  if (!session->hash_cache) co_return;
  auto save = [session] { save_hash_cache(*session); };
  co_await qh_rt::run_blocking(std::move(save));
}

}  // namespace qh_sync::detail
