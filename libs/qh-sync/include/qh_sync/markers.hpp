// Small helpers of the synchronisation run: serial mode, the ".start_command" and
// ".manifest_timestamp" markers, comparable folder texts and the foreign mods.
//
//   bool serial = qh_sync::parallel::serial_mode_from_env();   // QH_SYNC_SERIAL == "1"
//   qh_sync::pipeline::write_manifest_timestamp(home, manifest.timestamp);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qh_sync::parallel {

// True only when QH_SYNC_SERIAL is exactly "1".
[[nodiscard]] bool serial_mode_from_env();

}  // namespace qh_sync::parallel

namespace qh_sync::pipeline {

// True when home/.start_command can't be examined (absent or unreadable).
[[nodiscard]] bool start_command_missing(const std::filesystem::path& home_dir);

// The path's comparable text: "\" as "/", no trailing "/", lower case (ASCII).
[[nodiscard]] std::string normalize_dir(const std::filesystem::path& path);

// Writes the timestamp as decimal text to home/.manifest_timestamp when given; a
// failed write is ignored.
void write_manifest_timestamp(const std::filesystem::path& home_dir, std::optional<std::int64_t> timestamp);

}  // namespace qh_sync::pipeline

namespace qh_sync::foreign_mods {

// Names in the folder, in listing order, that begin neither with "." nor "qh_".
[[nodiscard]] std::vector<std::string> foreign_entries(const std::filesystem::path& folder);

}  // namespace qh_sync::foreign_mods
