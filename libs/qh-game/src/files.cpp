/*
 * Gathers jar files, works out the graphics vendor and keeps the last crash text on disk until it
 * is collected. The vendor is looked up in three steps, from cheap to costly: the shared cell, a
 * small JSON file, then a query of the hardware, with a detected vendor stored in both caches. The
 * crash text is written by one call and consumed by another, which deletes the file as it reads
 * it.
 */
#include <qh_game/files.hpp>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <qh_base/ascii.hpp>
#include <qh_base/fd.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/files.hpp>
#include <qh_platform/hw.hpp>

namespace qh_game::files {
namespace fs = std::filesystem;
using qh_paths::node::FsError;

namespace {

// One directory entry as the listing reports it.
struct Entry {
  std::string name;
  unsigned char type;
};

}  // namespace

std::optional<std::vector<std::string>> video_controller_names() {
  return qh_platform::hw::video_controller_names();
}

// Appends to out, folder by folder, and stops at the first folder that can't be opened. Paths
// added before that failure remain in out.
std::expected<void, FsError> list_files_recursive(const fs::path& dir, std::vector<fs::path>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(FsError::from_errno("scandir", dir, errno));
  std::vector<Entry> entries;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {  // file systems without types in the listing
      struct stat st {};
      // Not following links keeps a link recognisable as one. An entry that can't be examined, for
      // instance because it has just vanished, is left out.
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    entries.push_back({std::string(name), type});
  }
  ::closedir(d);
  // readdir gives no fixed order, so sorting by name makes the result repeatable. The folder is
  // already closed at this point, so the recursion doesn't pile up open descriptors.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (const auto& entry : entries) {
    if (entry.type == DT_DIR) {
      if (auto r = list_files_recursive(dir / entry.name, out); !r) return r;
    } else if (entry.type == DT_LNK) {
      // Links are passed over for files and folders alike; a link back to a parent folder would
      // otherwise make the recursion go round in circles.
      continue;
    } else if (entry.name.size() > 3 && entry.name.ends_with(".jar")) {
      out.push_back(dir / entry.name);
    }
  }
  return {};
}

// With several adapters the order of the checks decides: an Intel and an Nvidia name together give
// Intel. The newline between names stops a marker from forming across two of them.
GpuVendor vendor_from_names(const std::vector<std::string>& names) {
  std::string all;
  for (const auto& n : names) {
    if (!all.empty()) all += '\n';
    all += n;
  }
  all = qh_base::ascii_lower(all);
  const auto has = [&](std::string_view part) { return all.find(part) != std::string::npos; };
  // Devices that the PCI name list lacks are named by id ("Vendor 10de Device 2484").
  if (has("intel") || has("vendor 8086")) return GpuVendor::Intel;
  if (has("nvidia") || has("geforce") || has("vendor 10de")) return GpuVendor::Nvidia;
  if (has("amd") || has("radeon") || has("vendor 1002")) return GpuVendor::Amd;
  return GpuVendor::Undetected;
}

GpuVendor detect_gpu_vendor_cached(GpuVendorCell& cell, const fs::path& data_dir, std::string_view detected_at,
                                   const VideoControllerQuery& query) {
  // Held through the file read and the query, so two callers don't question the hardware at the
  // same time. The value 255 marks a cell not filled yet.
  std::lock_guard lock(cell.mutex);
  if (cell.value != 255) return static_cast<GpuVendor>(cell.value);

  const fs::path file = data_dir / "gpu-vendor.json";
  if (auto text = qh_paths::node::read_text_file(file)) {
    // Parsing without exceptions turns broken JSON into a value that is not an object, so a
    // damaged file simply leads to the query below, as does an unknown vendor word.
    const auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_object()) {
      const auto it = parsed.find("vendor");
      if (it != parsed.end() && it->is_string()) {
        const auto& v = it->get_ref<const std::string&>();
        std::optional<GpuVendor> known;
        if (v == "intel") known = GpuVendor::Intel;
        if (v == "nvidia") known = GpuVendor::Nvidia;
        if (v == "amd") known = GpuVendor::Amd;
        if (known) {
          cell.value = static_cast<std::uint8_t>(*known);
          return *known;
        }
      }
    }
  }

  const auto names = query ? query() : std::nullopt;
  const GpuVendor vendor = names ? vendor_from_names(*names) : GpuVendor::Undetected;
  cell.value = static_cast<std::uint8_t>(vendor);
  // An undetected vendor is not written to the file, so it can't keep a later run from asking
  // again.
  if (vendor == GpuVendor::Undetected) return vendor;

  // Indexed by the enum value, so Intel, Nvidia and Amd must stay 0, 1 and 2 in that order.
  static constexpr const char* kNames[] = {"intel", "nvidia", "amd"};
  nlohmann::ordered_json record;
  record["vendor"] = kNames[static_cast<int>(vendor)];
  record["detectedAt"] = std::string(detected_at);
  // Replaced whole, never written through a link planted in its place.
  if (auto w = qh_paths::node::write_atomic(file, record.dump()); !w)
    qh_log::debug("[GameController] Failed to cache GPU vendor: {}", w.error().to_string());
  return vendor;
}

void write_last_crash(const fs::path& data_dir, std::string_view text) {
  if (auto w = qh_paths::node::write_atomic(data_dir / "last_crash.txt", text); !w)
    qh_log::error("[GameController] Failed to write last_crash.txt: {}", w.error().to_string());
}

std::optional<std::string> take_last_crash(const fs::path& data_dir) {
  const fs::path file = data_dir / "last_crash.txt";
  auto text = qh_paths::node::read_text_file(file);
  if (!text) return std::nullopt;
  // The text is handed out only if the delete succeeded, so the same crash isn't reported twice,
  // even when two callers read the file at once.
  if (::unlink(file.c_str()) != 0) return std::nullopt;
  return std::move(*text);
}

}  // namespace qh_game::files
