// The native libraries step of a synchronisation run. When this platform's set of
// native archives differs from the one recorded in home/natives/.natives-manifest,
// the folder's native files are removed, every archive is downloaded (verified
// against the signed manifest's natives section, at most four at a time), its
// shared libraries are unpacked flat into home/natives, the archive is deleted, and
// only then is the new set recorded.
//
//   auto done = co_await qh_sync::natives::sync_natives(session, std::move(plans.natives));
//   auto n = qh_sync::natives::extract_native_archive(jar, home / "natives");  // blocking
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "qh_rt/task.hpp"
#include "qh_sync/error.hpp"
#include "qh_sync/libraries_step.hpp"
#include "qh_sync/library_plan.hpp"
#include "qh_sync/manifest.hpp"
#include "qh_sync/session.hpp"

namespace qh_sync::pipeline {
struct RunState;
}  // namespace qh_sync::pipeline

namespace qh_sync::natives {

// "so", "dll", "dylib" or "jnilib" after the base name's last ".", any letter case.
[[nodiscard]] bool has_native_extension(std::string_view base_name);

// Blocking. Writes every entry with a native extension directly into natives_dir
// under its base name (after the last "/" or "\"), ignoring the archive's folders and
// every other entry; gives the number of files written. Each file is written under a
// fresh temporary name and renamed over its target, so two archives unpacked at once
// never mix one file and a failed copy leaves nothing under the final name. Files
// written before a failure stay. An archive beyond `limits` is refused before any is.
[[nodiscard]] std::expected<std::uint64_t, SyncError> extract_native_archive(const std::filesystem::path& archive,
                                                                             const std::filesystem::path& natives_dir,
                                                                             const zipx::ExtractLimits& limits = {});

// Blocking. Removes the folder's direct entries with a native extension and the
// markers ".natives-manifest" and ".macos-signed"; a failed removal is a WARN line.
void remove_stale_natives(const std::filesystem::path& natives_dir);

// Blocking. What an interrupted step left in the folder: its temporaries
// (".native-XXXXXX") and the archives of `natives` with the folders they made.
void remove_leftovers(const std::filesystem::path& natives_dir, const std::vector<LibraryFile>& natives);

// Shared read-only by the downloads of one step: the natives folder, the session, the
// signed manifest, the done counter and the total.
using NativesContext = libraries::DownloadContext;

// One archive: refused name → UnsafePath; not in the signed natives section →
// NativeNotSigned (no request); the verified download, the unpacking (the archive
// stays when it fails), the archive deleted, one progress report.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> download_worker(
    std::shared_ptr<const NativesContext> context, LibraryFile archive);

// The step. Reports "Нативные библиотеки" / "Проверка библиотек..." first. Nothing is
// touched when the set is unchanged or empty. A failed download writes no marker.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> sync_natives(
    std::shared_ptr<SyncSession> session, std::optional<qh_rt::Task<std::expected<NativesPlan, SyncError>>> plan);

// The step as the run calls it: the session and this step's planning handle of the run.
[[nodiscard]] asio::awaitable<std::expected<void, SyncError>> natives_step(pipeline::RunState& run);

}  // namespace qh_sync::natives
