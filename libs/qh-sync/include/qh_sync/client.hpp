// The unpacked copy of the game's version description, client/version.json, kept
// beside client.jar and extracted again only when client.jar changed.
//
//   auto extraction = qh_sync::client::spawn_version_json_extraction(co_await asio::this_coro::executor, dir);
//   (void)co_await extraction.join();   // a failed task is dropped
//
// The marker client/.version_json_source records the size and the modification
// time (whole milliseconds) of the jar that the copy came from, e.g. "22:13".
// Nothing here fails the synchronisation: outcomes show on disk and in the log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <asio/any_io_executor.hpp>

#include "qh_rt/task.hpp"

namespace qh_sync::client {

// "<size>:<mtime rounded half up>"; a time that is not a number counts as 0.
[[nodiscard]] std::string version_json_marker(std::uint64_t size, double mtime_ms);

// Blocking. Extracts version.json from client_dir/client.jar when the copy is
// missing or the jar differs from the one the marker names.
void extract_version_json(const std::filesystem::path& client_dir);

// Starts extract_version_json on the blocking pool of the runtime behind `executor`;
// the caller awaits the handle (dropping it unawaited lets the work finish unobserved).
[[nodiscard]] qh_rt::Task<void> spawn_version_json_extraction(const asio::any_io_executor& executor,
                                                              std::filesystem::path client_dir);

}  // namespace qh_sync::client

namespace qh_sync::version_change {

// Where remove_old_dirs puts the mods folder (beside it) while removing it.
inline constexpr const char* kModsSetAside = ".qh_mods_removed";

// Blocking. Removes each folder that exists, with its content; a failure is logged
// and the next folder is tried. The mods folder is first renamed to kModsSetAside
// beside it (and one left there before is removed), so that a removal cut off
// leaves it whole or gone; an empty `mods` is skipped.
void remove_old_dirs(const std::filesystem::path& libraries, const std::filesystem::path& natives,
                     const std::filesystem::path& assets, const std::filesystem::path& mods);

}  // namespace qh_sync::version_change
