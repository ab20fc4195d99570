// File helpers every component uses: atomic replacement of a file, reading a
// whole text file, and the file status query of the hash cache.
//
//   QH_TRY_VOID(write_atomic(dir / "settings.json", json_text));       // via settings.json.tmp
//   QH_TRY_VOID(write_atomic(dir / "key", bytes, private_file_perms)); // owner-only file
//   std::string text = QH_TRY(read_text_file(dir / "settings.json"));  // BOM removed, bad UTF-8 replaced
//   auto st = stat(path);  // size, mtime_ms (1500.0 for 1970-01-01 00:00:01.5 UTC), is_dir
//   QH_TRY_VOID(probe_writable(game_dir / unique_file_name(".qh-write-probe-"), "1",
//                              ProbeRemoval::Required));                 // a file can be made there
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <qh_paths/fs_error.hpp>

namespace qh_paths::node {

// Permissions of a file written by write_atomic (before the process umask).
inline constexpr std::filesystem::perms default_file_perms =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
    std::filesystem::perms::group_read | std::filesystem::perms::others_read;  // 0644
inline constexpr std::filesystem::perms private_file_perms =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;  // 0600

// Replaces the file at path with bytes: writes path + ".tmp", flushes it to the
// disk and renames it over path. The target is either the old file or the
// complete new one; a failed attempt removes its ".tmp". The folder is not
// created. Errors: "open", "write" and "fsync" name the ".tmp" path, "rename"
// the target. The ".tmp" is never followed through a symbolic link.
[[nodiscard]] std::expected<void, FsError> write_atomic(
    const std::filesystem::path& path, std::span<const std::byte> bytes,
    std::filesystem::perms perms = default_file_perms);
[[nodiscard]] std::expected<void, FsError> write_atomic(
    const std::filesystem::path& path, std::string_view bytes,
    std::filesystem::perms perms = default_file_perms);

// The whole file as UTF-8 text (invalid sequences replaced with U+FFFD, a
// leading byte-order mark removed). Any failure is FsError "open" with path.
[[nodiscard]] std::expected<std::string, FsError> read_text_file(const std::filesystem::path& path);

// Flushes the folder holding `path`, so that a name just made, renamed or
// removed there is durable; a folder that cannot be flushed is let be.
void sync_parent_dir(const std::filesystem::path& path);

// What a probe file that cannot be removed says about its folder.
enum class ProbeRemoval {
  Required,  // the folder fails the probe ("unlink")
  Ignored,   // the file is left behind and the folder passes
};

// Whether files can be made in the folder holding `probe`: creates that file
// new (never through a link; a file of that name left by an earlier probe is
// removed first), writes `content` to it (nothing when empty), closes and
// removes it. Fails with the first step's error ("open", "write", and
// "unlink" when `removal` is Required) naming the probe. A folder on a
// read-only file system, or one the user may not write to, fails at "open".
[[nodiscard]] std::expected<void, FsError> probe_writable(const std::filesystem::path& probe,
                                                          std::string_view content, ProbeRemoval removal);

// A file name no other caller in this or another process is given at the same
// time: prefix, the process id, "-" and a counter.
[[nodiscard]] std::string unique_file_name(std::string_view prefix);

struct FileStat {
  std::uint64_t size = 0;  // bytes
  double mtime_ms = 0.0;   // last write, milliseconds since 1970-01-01 UTC with fraction
  bool is_dir = false;     // a directory, and not a symbolic link to one
};

// Status of path, following symbolic links for size and time.
[[nodiscard]] std::expected<FileStat, std::error_code> stat(const std::filesystem::path& path);
// The same of the file open at fd, without looking its name up again.
[[nodiscard]] std::expected<FileStat, std::error_code> stat_open(int fd);

}  // namespace qh_paths::node
