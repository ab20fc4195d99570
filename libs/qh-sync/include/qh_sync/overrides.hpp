// The override files: the community's mods, resource packs, configuration and other
// files of the game folder, listed by the signed manifest's four override sections.
//
//   auto plan = co_await qh_sync::overrides::plan_overrides(session);   // what to download
//   co_await qh_sync::overrides::remove_obsolete_files(session, manifest);
//   auto changes = qh_sync::overrides::joined_changes(*plan, session->game_dir);
//   auto ctx = qh_sync::overrides::make_download_context(session, changes.size());
//   auto worker = [ctx](const qh_sync::overrides::OverrideChange& c) { return qh_sync::overrides::download_worker(ctx, c); };
//   co_await qh_sync::parallel::run_downloads(std::move(changes), 4, FailureMode::StopAtFirst, worker);
//
// In the mods and resource-pack folders the launcher's files carry "qh_" before the
// key's file name ("extra/x.jar" → "extra/qh_x.jar");
// every other file there is the player's and is never touched, nor are the add-on
// jars ("qh_addon_..."). Keys are joined to their folder with safe_join: a key that
// would leave its folder is planned as a change whose download fails with UnsafePath.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "qh_hash/cache.hpp"
#include "qh_sync/error.hpp"
#include "qh_sync/manifest.hpp"
#include "qh_sync/override_section.hpp"
#include "qh_sync/session.hpp"

namespace qh_sync {

// The section's folder: game/mods, game/resourcepacks, game/config, or the game folder.
[[nodiscard]] std::filesystem::path section_dir(OverrideSection section, const std::filesystem::path& game_dir);

}  // namespace qh_sync

namespace qh_sync::overrides {

// One file that must be downloaded.
struct OverrideChange {
  std::string name;        // the manifest key
  std::string local_name;  // under the section's folder; may hold "/"
  std::string url;
  std::optional<std::string> sha256;
  OverrideSection section = OverrideSection::Mods;
  std::int64_t size = 0;  // the signed entry's; 0 or below: none given

  friend bool operator==(const OverrideChange&, const OverrideChange&) = default;
};

// The check of one file: its key and the signed SHA-256 when the entry gives a non-empty one.
struct CheckItem {
  std::string key;
  std::optional<std::string> sha256;
  std::int64_t size = 0;
};

// Shared read-only by the checks of one section.
struct CheckContext {
  OverrideSection section = OverrideSection::Mods;
  std::filesystem::path folder;
  std::string api_base;
  std::shared_ptr<qh_hash::cache::HashCache> cache;
};

// For mods and resource packs "qh_" before the key's last "/"-component
// (zipx::prefixed_entry_name: "extra/x.jar" → "extra/qh_x.jar"), else the key.
[[nodiscard]] std::string local_file_name(OverrideSection section, std::string_view key);

// Whether a byte of a path piece is percent-encoded in a download address.
[[nodiscard]] bool in_segment_encode_set(std::uint8_t byte);
// The key with each "/"-separated piece percent-encoded (uppercase hex), "/" kept.
[[nodiscard]] std::string encode_key(std::string_view key);
// base (trailing "/" removed) + "/override/" + segment "/" (not for Other) + encoded key.
[[nodiscard]] std::string override_url(std::string_view api_base, OverrideSection section, std::string_view key);

[[nodiscard]] OverrideChange make_change(const CheckItem& item, const CheckContext& context);

// A change when the file is missing or unreadable, its name is refused, or its digest
// differs from a signed SHA-256; nothing when it is up to date or has no signed digest.
[[nodiscard]] asio::awaitable<std::optional<OverrideChange>> check_file(const CheckContext& context,
                                                                        const CheckItem& item);

// The changes of one section in map order, checked 8 at a time. Never fails.
[[nodiscard]] asio::awaitable<std::vector<OverrideChange>> plan_changes(std::shared_ptr<const SyncSession> session,
                                                                        OverrideSection section, FileSection map);

struct OverridesPlan {
  std::vector<OverrideChange> mods;
  std::vector<OverrideChange> resourcepacks;
  std::vector<OverrideChange> config;
  std::vector<OverrideChange> other;
  // The game folder had no "mods" folder when the planning started.
  bool mods_missing = false;
};

// The planning task: the session's verified manifest, then the four sections in turn.
[[nodiscard]] asio::awaitable<std::expected<OverridesPlan, SyncError>> plan_overrides(
    std::shared_ptr<SyncSession> session);

// The four lists joined in the order mods, resourcepacks, config, other, keeping the
// first change for each target path so that no two downloads write one file.
[[nodiscard]] std::vector<OverrideChange> joined_changes(const OverridesPlan& plan,
                                                         const std::filesystem::path& game_dir);

// Removes "qh_" files that the map no longer lists from one folder (never
// "qh_addon_" files, the player's files, folders or links). A missing folder is success.
[[nodiscard]] std::expected<void, SyncError> remove_obsolete_in_dir(const FileSection& map,
                                                                    const std::filesystem::path& folder);
// The mods folder, then the resource-pack folder; then saves the hash cache.
[[nodiscard]] std::expected<void, SyncError> remove_obsolete_files(const SyncSession& session,
                                                                   const FileManifest& manifest);

struct DownloadContext {
  std::shared_ptr<const SyncSession> session;
  std::shared_ptr<std::atomic<std::uint64_t>> done;
  std::uint64_t total = 0;
};

[[nodiscard]] std::shared_ptr<const DownloadContext> make_download_context(std::shared_ptr<const SyncSession> session,
                                                                           std::uint64_t total);

// Downloads one change into its section folder (verified, SHA-256) and reports
// progress (phase InstallingMods, done/total) after a success.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> download_worker(
    std::shared_ptr<const DownloadContext> context, OverrideChange change);

}  // namespace qh_sync::overrides
