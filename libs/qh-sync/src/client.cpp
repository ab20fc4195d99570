/*
 * Keeps a copy of version.json next to client.jar and clears away the folders of a previous game
 * version. The copy is renewed when a marker text made from the jar's size and modification time
 * no longer matches, and the marker is written only after the copy. Extraction failures are logged
 * and not returned, so callers cannot tell them from success. The removal moves the mods folder
 * aside before deleting it.
 */
#include "qh_sync/client.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <system_error>

#include <fmt/core.h>

#include "marker_file.hpp"
#include "qh_base/utf8.hpp"
#include "qh_log/log.hpp"
#include "qh_rt/blocking.hpp"
#include "qh_paths/files.hpp"
#include "qh_paths/text.hpp"
#include "qh_sync/zipx.hpp"

namespace qh_sync::client {
namespace {

namespace fs = std::filesystem;

// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2. NaN becomes 0.
std::int64_t round_half_up(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::floor(value + 0.5);
  // The literal rounds to 2^63 as a double, one past the largest int64. Converting such a value
  // would be undefined, so both ends are clamped first.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::string_view trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A game's version description is a few dozen kilobytes.
constexpr std::uint64_t kVersionJsonLimit = 4 * 1024 * 1024;

// The whole file or the previous one, never a cut copy.
bool write_plain(const fs::path& path, const char* data, std::size_t size) {
  return detail::write_marker_file(path, std::string_view(data, size));
}

}  // namespace

// A size of 1024 and a time of 1700000000000.4 give "1024:1700000000000".
std::string version_json_marker(std::uint64_t size, double mtime_ms) {
  return fmt::format("{}:{}", size, round_half_up(mtime_ms));
}

void extract_version_json(const fs::path& client_dir) {
  const fs::path jar = client_dir / "client.jar";
  const fs::path copy = client_dir / "version.json";
  const fs::path marker = client_dir / ".version_json_source";

  auto status = qh_paths::node::stat(jar);
  // Without a jar an existing copy is left as it is.
  if (!status) return;
  const std::string wanted = version_json_marker(status->size, status->mtime_ms);

  std::error_code ec;
  // The marker counts only while the copy exists; a deleted version.json is extracted again even
  // if the marker still matches.
  if (fs::exists(copy, ec)) {
    const auto text = detail::read_marker_file(marker);
    if (text && qh_base::is_valid_utf8(*text) && trim(*text) == wanted) return;
  }

  auto fail = [](const SyncError& error) {
    qh_log::error("[UpdateController] Failed to extract version.json: {}", error.to_string());
  };
  auto archive = zipx::open_zip(jar);
  if (!archive) return fail(archive.error());
  const auto index = archive->find("version.json");
  // No marker is written on this path, so the next call opens the jar again.
  if (!index) {
    qh_log::warn("[UpdateController] version.json not found inside client.jar");
    return;
  }
  auto bytes = archive->read(*index, kVersionJsonLimit);
  if (!bytes) return fail(bytes.error());
  // The order matters: if the marker fails after the copy, the next call merely extracts again,
  // while a marker written first could vouch for an old copy.
  if (!write_plain(copy, reinterpret_cast<const char*>(bytes->data()), bytes->size())) return;
  (void)write_plain(marker, wanted.data(), wanted.size());
  qh_log::info("[UpdateController] version.json extracted from client.jar");
}

qh_rt::Task<void> spawn_version_json_extraction(const asio::any_io_executor& executor, fs::path client_dir) {
  auto job = [dir = std::move(client_dir)] { extract_version_json(dir); };
  return qh_rt::spawn(executor, qh_rt::run_blocking(std::move(job)));
}

}  // namespace qh_sync::client

namespace qh_sync::version_change {

namespace {

void remove_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // The link itself is examined, so a dangling one is removed too; remove_all deletes a link and
  // not what it points to.
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) return;
  std::filesystem::remove_all(folder, ec);
  if (ec) {
    qh_log::error("[UpdateController] Failed to remove {}: {}", qh_paths::node::path_to_text(folder), ec.message());
  }
}

}  // namespace

void remove_old_dirs(const std::filesystem::path& libraries, const std::filesystem::path& natives,
                     const std::filesystem::path& assets, const std::filesystem::path& mods) {
  for (const auto* folder : {&libraries, &natives, &assets}) remove_folder(*folder);
  if (mods.empty()) return;
  // The new name lies in the same parent folder, so a plain rename is enough to move the mods
  // there.
  const std::filesystem::path aside = mods.parent_path() / kModsSetAside;
  remove_folder(aside);  // what a removal cut off before left
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(mods, ec))) return;
  // One rename first: a removal cut off leaves the mods folder whole or gone, never
  // half emptied for the next backup to take for the player's mods.
  if (::rename(mods.c_str(), aside.c_str()) != 0) return remove_folder(mods);
  // The parent folder is synced between the rename and the deletion, so that the new name is
  // recorded before files start to vanish.
  qh_paths::node::sync_parent_dir(aside);
  remove_folder(aside);
}

}  // namespace qh_sync::version_change
