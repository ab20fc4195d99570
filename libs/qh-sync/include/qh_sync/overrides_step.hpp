// The overrides step: brings the launcher's mods, resource packs, configuration and
// other files of the game folder to the signed manifest's state, file by file (few
// changes and a mods folder present) or through one archive per section (the ZIP
// method). Whatever fails first, except a cancellation, falls back to the ZIP method
// once.
//
//   auto done = co_await qh_sync::overrides::sync_overrides(session, std::move(plan), version_changed);
//
// Configuration and other files are replaced only when the mods folder is missing or
// the game version changed, or when such an installation was cut off: it marks the
// game folder (kInstallPending, made durable before any section folder exists; a
// version change writes it when it has cleared the old version's files) and the mark
// goes only once every section is in place and on disk, so a later run finishes the
// job. A player's configuration is never replaced on an ordinary update. In mods
// and resource packs only the launcher's "qh_" files (never "qh_addon_" ones, never
// the player's) are replaced or deleted. The step starts by removing what a step cut
// off left behind: the section archives in the home and unpack temporaries.
#pragma once

#include <chrono>
#include <expected>
#include <optional>

#include <asio/awaitable.hpp>

#include "qh_rt/task.hpp"
#include "qh_sync/error.hpp"
#include "qh_sync/overrides.hpp"
#include "qh_sync/session.hpp"

namespace qh_sync::pipeline {
struct RunState;
}  // namespace qh_sync::pipeline

namespace qh_sync::overrides {

// In the game folder while an installation of every section has not ended.
inline constexpr const char* kInstallPending = ".qh_install_pending";

// A ratio of changed to counted files above this chooses the ZIP method.
inline constexpr double kZipThreshold = 0.3;

// The per-file method: every change of the plan (mods, resource packs, config, other;
// one per target), at most four at a time; the first failure in time is the result.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> apply_manifest_overrides(
    std::shared_ptr<SyncSession> session, const OverridesPlan& plan);

// The download reports of one archive: at most one per interval while at 99 % or
// less, the first at once, above 99 % always.
struct ZipTiming {
  std::chrono::steady_clock::duration report_interval = std::chrono::milliseconds(500);
};

// The ZIP method: the mods backed up once per run, then "mods.zip" and
// "resourcepacks.zip" (and "config.zip" and "other.zip" with all_sections) fetched to
// the home folder, verified against the manifest's "zips", unpacked over their
// folders and deleted. An archive under 22 bytes is skipped with a WARN line. Any other
// failure of an archive is FetchOrUnpack naming it (Cancelled for a cancellation).
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> apply_zip_overrides(std::shared_ptr<SyncSession> session,
                                                                                  bool all_sections,
                                                                                  ZipTiming timing = {});

// The step. `plan` is the background planning task of the overrides-early case.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> sync_overrides(
    std::shared_ptr<SyncSession> session, std::optional<qh_rt::Task<std::expected<OverridesPlan, SyncError>>> plan,
    bool version_changed, ZipTiming timing = {});

// The step as the run calls it.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> overrides_step(pipeline::RunState& run);

}  // namespace qh_sync::overrides
