// The first three steps of a synchronisation run: the signed manifest with the weekly
// integrity check, the client archive, and the game version change.
//
//   QH_CO_TRY(co_await qh_sync::client::sync_client_jar(session));
//   bool changed = co_await qh_sync::version_change::handle_version_change(session);
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/awaitable.hpp>

#include "qh_sync/error.hpp"
#include "qh_sync/run.hpp"
#include "qh_sync/session.hpp"

namespace qh_sync::pipeline {

// Step 1: the verified manifest into the session; when due, the integrity check with
// its progress record, then the hash cache saved.
[[nodiscard]] asio::awaitable<StepResult> manifest_integrity_step(RunState& run);

}  // namespace qh_sync::pipeline

namespace qh_sync::client {

// The hashing progress of client.jar: at most one report per interval below 100 %;
// the first report and the one at 100 % are always sent. Any thread.
class CheckProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // An empty clock reads std::chrono::steady_clock.
  CheckProgress(ProgressCallback sink, std::chrono::steady_clock::duration interval, Clock clock = {});
  // Bytes read, the file's size, the percentage done.
  void report(std::uint64_t done, std::uint64_t size, std::uint32_t percent);

 private:
  ProgressCallback m_sink;
  std::chrono::steady_clock::duration m_interval;
  Clock m_clock;
  std::mutex m_mutex;
  std::optional<std::chrono::steady_clock::time_point> m_last;  // none before the first report
};

// Step 2: client/client.jar kept when it matches the client description (SHA-256 when
// given, else SHA-1, both compared by length and ignoring ASCII case), otherwise
// downloaded against the signed manifest's digest (ClientJarNotSigned without one);
// then version.json is extracted when the jar is there.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> sync_client_jar(std::shared_ptr<SyncSession> session);
[[nodiscard]] asio::awaitable<pipeline::StepResult> client_step(pipeline::RunState& run);

}  // namespace qh_sync::client

namespace qh_sync::version_change {

// In the home from before a new game version is recorded until the old version's
// files are cleared: a run that finds it goes through the change again. The game
// folder's installation mark (overrides::kInstallPending) takes over before it goes:
// the change is over once the new version's override sections are all in place.
inline constexpr const char* kChangePending = ".qh_version_change_pending";

// Blocking. Reads the identifier of client/version.json ("id", else "jar", else
// "unknown"), writes it to home/.game_version and tells whether it differs from the
// trimmed previous one, or whether kChangePending is there (a change cut off before).
// On a change the mark is made durable before the identifier is written. Every
// failure is "no change" (a failed write of the identifier leaves no new mark).
[[nodiscard]] bool check_game_version(const std::filesystem::path& home_dir);

// The same check, telling a change an earlier run began (kChangePending was there)
// from a new one: only a new one's backup replaces the mods archive.
struct VersionCheck {
  bool changed = false;
  bool again = false;
};
[[nodiscard]] VersionCheck check_version_change(const std::filesystem::path& home_dir);

// Step 3: on a change, reports it, backs up the mods and clears libraries, natives,
// assets and game/mods — game/mods only after a backup or with nothing to back up;
// after a failed backup (a mods folder that can't be read whole included) only the
// launcher's own mods ("qh_", not "qh_addon_") go. The backup is on the disk before
// anything goes, and the removals before the change's mark does; a change cut off
// before then is gone through again by the next run. Only a new change's backup
// replaces the archive; one gone through again adds to it what of the player's is in
// mods now and drops none of its entries, which may be the only copy of the player's
// old mods (BackupMode in session.hpp). The game folder's installation
// mark is written and made durable before the change's mark goes, so that a run cut
// off after the clear still has the overrides step of a later run apply every
// section; when the game folder can't take it, the change's mark stays and the next
// run goes through the change again.
[[nodiscard]] asio::awaitable<bool> handle_version_change(std::shared_ptr<SyncSession> session);
[[nodiscard]] asio::awaitable<pipeline::StepResult> version_change_step(pipeline::RunState& run);

// Blocking. Removes the direct plain files of `mods` whose names start with "qh_" but
// not "qh_addon_"; the player's files and every folder stay.
void remove_launcher_mods(const std::filesystem::path& mods);

}  // namespace qh_sync::version_change
