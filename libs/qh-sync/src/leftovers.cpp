/*
 * Builds and recognises the names of temporary files, and removes those that an interrupted run
 * left. The removal functions walk a folder and leave the decision on each name to the test they
 * are given, such as is_unpack_temp or is_backup_temp. unpack_temp_pattern and is_unpack_temp
 * share the same prefix and suffix constants and must change together.
 */
#include "leftovers.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "qh_base/ascii.hpp"

namespace qh_sync::detail {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnpackPrefix = ".qh-part.";
constexpr std::string_view kRandomSuffix = ".XXXXXX";

// A regular file, not a link, that `ours` accepts: removed.
void remove_if_own(const fs::directory_entry& entry, const NameTest& ours) {
  std::error_code ec;
  // is_regular_file follows links and is true for a link to a file, so links need their own test.
  if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) return;
  if (!ours(entry.path().filename().native())) return;
  (void)::unlink(entry.path().c_str());
}

bool is_below(const fs::path& inner, const fs::path& outer) {
  // Compares the text of the paths without touching the disk: "/a/b/c" against "/a/b" gives "c"
  // and is below, "/a/x" gives "../x" and equal paths give ".", which are not.
  const fs::path rel = inner.lexically_normal().lexically_relative(outer.lexically_normal());
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

}  // namespace

std::string unpack_temp_pattern(const fs::path& target) {
  constexpr std::size_t kNameMax = NAME_MAX;
  constexpr std::size_t kAdded = kUnpackPrefix.size() + kRandomSuffix.size();
  std::string name = target.filename().string();
  // Prefix and suffix add 9 + 7 = 16 bytes, so with a NAME_MAX of 255 a name longer than 239 bytes
  // is cut to 239.
  if (name.size() + kAdded > kNameMax) name.resize(kNameMax - kAdded);
  return (target.parent_path() / (std::string(kUnpackPrefix) + name + std::string(kRandomSuffix))).string();
}

bool is_unpack_temp(std::string_view name) {
  // More than 16 bytes means at least one byte of file name. The dot must stand seventh from the
  // end, as in ".qh-part.a.jar.Ab12Cd".
  return name.size() > kUnpackPrefix.size() + kRandomSuffix.size() && name.starts_with(kUnpackPrefix) &&
         name[name.size() - kRandomSuffix.size()] == '.';
}

bool is_backup_temp(std::string_view name) {
  constexpr std::string_view kTemp = "mods_backup.zip.tmp";
  if (!name.starts_with(kTemp)) return false;
  const std::string_view rest = name.substr(kTemp.size());
  if (rest.empty()) return true;
  if (rest.size() != kRandomSuffix.size() || rest.front() != '.') return false;
  return std::ranges::all_of(rest.substr(1), [](char c) { return qh_base::is_ascii_alnum(c); });
}

void remove_own_files(const fs::path& folder, const NameTest& ours) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    remove_if_own(*it, ours);
  }
}

void remove_own_files_below(const fs::path& folder, const NameTest& ours) {
  std::error_code ec;
  // symlink_status keeps a starting folder that is itself a link from being walked.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    remove_if_own(*it, ours);
  }
}

void remove_empty_folders(fs::path folder, const fs::path& stop) {
  // With "/h/lib" as stop, "/h/lib/a/b" loses b, then a, and ends when the folder equals stop. A
  // folder that does not exist ends the climb at once, leaving its parents alone.
  while (is_below(folder, stop)) {
    struct ::stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (::rmdir(folder.c_str()) != 0) return;  // not empty (or not ours to remove)
    folder = folder.parent_path();
  }
}

}  // namespace qh_sync::detail
