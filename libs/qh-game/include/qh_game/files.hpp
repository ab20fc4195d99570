// Files and machine facts the game launch reads and writes: the sorted jar
// walk of the libraries folder, the GPU vendor (remembered in memory and in
// "gpu-vendor.json"), and "last_crash.txt".
//
//   std::vector<std::filesystem::path> jars;
//   if (auto r = list_files_recursive(home / "libraries", jars); !r) ...   // "scandir" error
//   GpuVendor v = detect_gpu_vendor_cached(*cell, data_dir, "2026-03-01T18:05:09.123Z");
//   write_last_crash(data_dir, summary);
//   std::optional<std::string> text = take_last_crash(data_dir);   // read once, then gone
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qh_game/gpu_vendor.hpp>
#include <qh_paths/fs_error.hpp>

namespace qh_game::files {

// The names of the machine's video controllers (possibly none), or nothing
// when they cannot be read. Blocking; call it from blocking work.
[[nodiscard]] std::optional<std::vector<std::string>> video_controller_names();

// Appends every file named "*.jar" (lower-case suffix) under dir to out:
// depth first, each folder's entries sorted byte-wise by name, links never
// followed or collected. A folder that cannot be listed gives its "scandir"
// error (jars appended before stay in out).
[[nodiscard]] std::expected<void, qh_paths::node::FsError> list_files_recursive(
    const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);

// The in-memory vendor of this run: 255 until a detection ran, then a
// GpuVendor value (Undetected included). The mutex is held for a whole
// detection.
struct GpuVendorCell {
  std::mutex mutex;
  std::uint8_t value = 255;  // guarded by mutex
};

using VideoControllerQuery = std::function<std::optional<std::vector<std::string>>()>;

// The vendor for the controller names: "intel" (or PCI vendor id 8086)
// first, then "nvidia"/"geforce" (10de), then "amd"/"radeon" (1002).
[[nodiscard]] GpuVendor vendor_from_names(const std::vector<std::string>& names);

// The remembered vendor, else the one in data_dir/gpu-vendor.json, else the
// query's answer (written to the file unless Undetected). Blocking.
[[nodiscard]] GpuVendor detect_gpu_vendor_cached(GpuVendorCell& cell, const std::filesystem::path& data_dir,
                                                 std::string_view detected_at,
                                                 const VideoControllerQuery& query = video_controller_names);

// Writes the crash summary to data_dir/last_crash.txt (an ERROR line when it fails).
void write_last_crash(const std::filesystem::path& data_dir, std::string_view text);

// The stored crash summary, deleted once read; nothing when there is none or
// it cannot be deleted.
[[nodiscard]] std::optional<std::string> take_last_crash(const std::filesystem::path& data_dir);

}  // namespace qh_game::files
