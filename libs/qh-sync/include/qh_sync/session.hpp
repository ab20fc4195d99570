// The synchronisation session: everything one synchronisation run and its tasks
// share — API access, the home and game folders, the file-hash cache, the progress
// callback, the run's cancellation token and the API answers that several tasks
// need, each fetched at most once per session while the fetch succeeds.
//
//   auto session = std::make_shared<qh_sync::SyncSession>(api, paths.home_dir, game_dir,
//                                                         hash_cache, publish_progress, core_cancel.child_token());
//   std::expected<qh_sync::FileManifest, qh_sync::SyncError> m = co_await session->manifest();
//
//   qh_sync::session::FileDownload file;               // a named variable, never a
//   file.url = url; file.target = path;                // braced temporary inside co_await
//   file.label = "client.jar"; file.expected = sha256; file.kind = qh_sync::qh_hash::digest::HashAlgorithm::Sha256;
//   auto done = co_await qh_sync::session::download_verified(session, std::move(file));
//
// Nothing unverified is ever cached: a refused manifest leaves the slot empty and the
// next caller fetches anew. Every caller gets a copy of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "qh_hash/cache.hpp"
#include "qh_net/api.hpp"
#include "qh_net/download.hpp"
#include "qh_net/verified_download.hpp"
#include "qh_rt/cancel.hpp"
#include "qh_rt/mutex.hpp"
#include "qh_sync/asset_index.hpp"
#include "qh_sync/error.hpp"
#include "qh_sync/library_list.hpp"
#include "qh_sync/manifest.hpp"
#include "qh_sync/progress.hpp"
#include "qh_sync/zipx.hpp"

namespace qh_sync {

// One cached API answer: a value slot under a plain mutex (held only while copying)
// and a first-come-first-served fetch lock held across the whole request.
template <class T>
class AnswerSlot {
 public:
  [[nodiscard]] std::optional<T> peek() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }
  void store(const T& value) {
    std::lock_guard lock(m_mutex);
    m_value = value;
  }
  // Releases the cached answer.
  void clear() {
    std::lock_guard lock(m_mutex);
    m_value.reset();
  }

  // The cached value, else fetch() under the fetch lock (looking into the slot once
  // more after the wait); a successful answer is stored, a failure leaves the slot empty.
  // `fetch` is a callable returning asio::awaitable<std::expected<T, SyncError>>.
  template <class Fetch>
  [[nodiscard]] asio::awaitable<std::expected<T, SyncError>> get_or_fetch(Fetch fetch) {
    if (auto cached = peek()) co_return std::move(*cached);
    auto guard = co_await m_fetch_lock.lock();
    if (auto cached = peek()) co_return std::move(*cached);
    std::expected<T, SyncError> answer = co_await fetch();
    if (answer) store(*answer);
    co_return answer;
  }

 private:
  mutable std::mutex m_mutex;
  std::optional<T> m_value;
  qh_rt::AsyncMutex m_fetch_lock;
};

// Pauses of the session's downloads; the defaults are the product's, tests shorten them.
struct SessionTiming {
  qh_net::secure::VerifyTiming verify = {};
  std::chrono::steady_clock::duration first_pause = std::chrono::milliseconds(1000);
  std::chrono::steady_clock::duration max_pause = std::chrono::milliseconds(5000);
  std::chrono::steady_clock::duration headers_timeout = std::chrono::seconds(30);
  std::chrono::steady_clock::duration body_timeout = std::chrono::seconds(300);
  // The launcher API reads of the session ("/meta/..."): the wait for the head, the
  // whole request, and the body's low-speed rule. The four run side by side at the
  // start of a run, on the line that then carries the downloads, and the manifest
  // and the asset index grow with the game (about a megabyte today). They are
  // bounded as a download is, by what arrives: the head within 30 s (it comes in
  // the answer's first TLS record, up to 16 KiB with the body's first bytes, which
  // a quarter of a 6 KiB/s line takes some 10 s to bring), then a body that stalls
  // or trickles below 1 KiB/s ends after 30 s, while a slow line that keeps above
  // that floor finishes; the deadline lets through 1.2 MB at the floor itself.
  std::chrono::steady_clock::duration api_timeout = std::chrono::seconds(30);
  std::chrono::steady_clock::duration api_deadline = std::chrono::minutes(20);
  qh_net::api::LowSpeed api_low_speed = qh_net::api::kSlowLineFloor;
  // The assets step: the pause between passes and the least time between two reports.
  std::chrono::steady_clock::duration asset_pass_pause = std::chrono::seconds(1);
  std::chrono::steady_clock::duration asset_report_interval = std::chrono::milliseconds(500);
  // The client step: the least time between two hashing reports below 100 %.
  std::chrono::steady_clock::duration check_report_interval = std::chrono::milliseconds(100);
};

// How much the session's archives may unpack (central directory, before writing).
// The Java archive: about 330 MB and 500 entries unpacked today, 1 GiB and
// 10,000 entries leave it room to grow threefold. A natives archive holds a few
// libraries of a few MB each.
struct SessionLimits {
  zipx::ExtractLimits java = {.total_bytes = std::uint64_t{1} << 30, .entries = 10'000};
  zipx::ExtractLimits natives = {.total_bytes = std::uint64_t{256} << 20, .entries = 4'096};
};

class SyncSession {
 public:
  // What the launch's preparation passes: a copy of the core's API context, the
  // home folder, the effective game folder at this moment, the core's hash cache,
  // its progress sink and a child of the core's cancellation token.
  SyncSession(qh_net::api::ApiContext api_, std::filesystem::path home_dir_, std::filesystem::path game_dir_,
              std::shared_ptr<qh_hash::cache::HashCache> hash_cache_, ProgressCallback progress_,
              qh_rt::CancellationToken cancel_, SessionTiming timing_ = {})
      : api(std::move(api_)),
        home_dir(std::move(home_dir_)),
        game_dir(std::move(game_dir_)),
        hash_cache(std::move(hash_cache_)),
        progress(std::move(progress_)),
        cancel(std::move(cancel_)),
        timing(timing_) {}

  SyncSession(const SyncSession&) = delete;
  SyncSession& operator=(const SyncSession&) = delete;

  // The verified manifest of "/meta/manifest", fetched once per session.
  // Api for a failed request or an unreadable body, Signature for a refusal.
  [[nodiscard]] asio::awaitable<std::expected<FileManifest, SyncError>> manifest();

  // The client description of "/meta/client" (unsigned), fetched once per session.
  // The ApiError of a failed request; ApiError::Network for an unreadable body.
  [[nodiscard]] asio::awaitable<std::expected<ClientFileResponse, qh_net::api::ApiError>> client();

  // The library list of "/meta/libraries" (unsigned), fetched once per session.
  // Api for a failed request, and Api with ApiError::Network for an unreadable body.
  [[nodiscard]] asio::awaitable<std::expected<std::vector<LibraryFile>, SyncError>> libraries();

  // The verified asset index of "/meta/assets", fetched once per session. Api as for
  // the libraries; Signature (AssetIndexInvalid) for an index without a valid
  // signature, which is never cached.
  [[nodiscard]] asio::awaitable<std::expected<AssetFilesResponse, SyncError>> asset_index();

  // Reports progress when a callback is set.
  void report(const SyncProgress& p) const {
    if (progress) progress(p);
  }

  const qh_net::api::ApiContext api;
  const std::filesystem::path home_dir;
  // Stays the folder the session was created with, whatever the settings say later.
  const std::filesystem::path game_dir;
  const std::shared_ptr<qh_hash::cache::HashCache> hash_cache;
  const ProgressCallback progress;
  const qh_rt::CancellationToken cancel;
  const SessionTiming timing;
  // Set before the session is shared.
  SessionLimits limits = {};
  // The launcher data folder whose "addons-state.json" names the installed add-ons,
  // whose jars the mods backup counts as the launcher's; empty: none is known. Set
  // before the session is shared, or by the run before its first step from its
  // add-ons context.
  std::filesystem::path addons_data_dir = {};

  AnswerSlot<FileManifest> manifest_slot;
  AnswerSlot<std::vector<LibraryFile>> libraries_slot;
  AnswerSlot<AssetFilesResponse> asset_index_slot;
  AnswerSlot<ClientFileResponse> client_slot;
  // Set by the first mods backup of a run (cleared by the run before its version
  // change step), so that a second caller does not pack the folder again.
  std::atomic<bool> mods_backed_up = false;
  // The outcome of that backup (a BackupOutcome), which later callers are told.
  std::atomic<std::uint8_t> mods_backup_outcome = 0;
  // Held while a backup packs, so that a caller arriving meanwhile waits for its outcome.
  qh_rt::AsyncMutex mods_backup_lock;
};

namespace session {

// What a mods backup did. Failed keeps the previous "mods_backup.zip".
enum class BackupOutcome : std::uint8_t { BackedUp = 0, NothingToBackUp = 1, Failed = 2 };

// How a mods backup treats the archive already there. After a version change the
// player's old mods may exist only in it, so only the backup that begins a change
// replaces it; every other (the same change gone through again after a run was cut
// off or refused, the overrides' ZIP method of any run) adds to it.
enum class BackupMode : std::uint8_t {
  // The archive becomes the whole mods folder as it is now.
  Replace,
  // The archive keeps every entry it holds and takes each of the player's files and
  // folders it does not hold yet (zipx::add_to_zip: a name it holds with other bytes
  // goes in under a numbered name).
  Add,
};

// Backs game/mods up into home/mods_backup.zip, once per run: a later caller (also one
// that arrives while the first packs) is told the first caller's outcome. Logs
// "[UpdateController] Mods backed up" or a WARN line with the failure; never fails
// the run. A folder that holds none of the player's files is nothing to back up, and
// the previous archive stays. The launcher's own, which it can download or make
// again: its mods directly in the folder ("qh_" files but not "qh_addon_"); its mods
// where the keys of the manifest the session has fetched put them, in folders too;
// the jars of the add-ons installed, named by the state in addons_data_dir; what a
// step cut off leaves (an add-on's download "qh_addon_<jar>.part" directly in the
// folder, an unpack's ".qh-part.…" temporary there or in a folder of its mods); and
// links and special files, which no archive keeps. Every other file and folder is
// the player's, hidden names included. With Add, a folder that can't be walked whole
// fails the backup (what it holds can't be told); BackedUp then also means that the
// archive held every file of the player's already.
[[nodiscard]] asio::awaitable<BackupOutcome> backup_mods(std::shared_ptr<SyncSession> session,
                                                         BackupMode mode = BackupMode::Add);

struct FileDownload {
  std::string url;
  std::filesystem::path target;
  // Names the file in log lines and in the refusal of a missing digest.
  std::string label;
  // From a signed source; none or empty refuses the download before any request.
  std::optional<std::string> expected;
  qh_hash::digest::HashAlgorithm kind = qh_hash::digest::HashAlgorithm::Sha256;
  qh_net::download::ProgressFn progress = {};
  std::uint32_t attempts = 3;
  // The size a signed source gives; a body beyond it (or, without one, beyond the
  // network configuration's cap) ends the download at once.
  std::optional<std::uint64_t> size = std::nullopt;
  // The old file is gone and the folder made (qh_net::secure::prepare_targets).
  bool target_ready = false;
};

// A size from a signed source as a download's bound: none when it is 0 or below.
[[nodiscard]] inline std::optional<std::uint64_t> known_size(std::int64_t size) {
  if (size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

// The verified download with the session's settings: 30 s for the response head,
// 300 s per body chunk, the session's token and hash cache, up to 3 verification
// attempts. A failure is SyncError::VerifiedDownload; a file that still fails
// verification after the last attempt is deleted.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> download_verified(
    std::shared_ptr<const SyncSession> session, FileDownload file);

}  // namespace session

using SyncSessionHandle = std::shared_ptr<SyncSession>;

}  // namespace qh_sync
