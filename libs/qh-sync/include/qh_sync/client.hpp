// The unpacked copy of the game's version description, client/version.json, kept
// beside client.jar and extracted again only when client.jar changed.
//
//   co_await qh_rt::run_blocking([dir] { qh_sync::client::extract_version_json(dir); });
//
// The marker client/.version_json_source records the size and the modification
// time (whole milliseconds) of the jar that the copy came from, e.g. "22:13".
// Nothing here fails the synchronisation: outcomes show on disk and in the log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qh_sync::client {

// "<size>:<mtime rounded half up>"; a time that is not a number counts as 0.
[[nodiscard]] std::string version_json_marker(std::uint64_t size, double mtime_ms);

// Blocking. Extracts version.json from client_dir/client.jar when the copy is
// missing or the jar differs from the one the marker names.
void extract_version_json(const std::filesystem::path& client_dir);

}  // namespace qh_sync::client

namespace qh_sync::version_change {

// Blocking. Removes each folder that exists, with its content; a failure is logged
// and the next folder is tried.
void remove_old_dirs(const std::filesystem::path& libraries, const std::filesystem::path& natives,
                     const std::filesystem::path& assets, const std::filesystem::path& mods);

}  // namespace qh_sync::version_change
