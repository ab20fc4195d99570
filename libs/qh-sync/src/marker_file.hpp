// Reading the synchronisation's small marker files whole, and the marks of a step
// whose files are being written.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "qh_base/fd.hpp"
#include "qh_log/log.hpp"
#include "qh_paths/files.hpp"
#include "qh_paths/node.hpp"

namespace qh_sync::detail {

// The file's bytes, or nothing when it is absent, no regular file (a folder standing
// in its place) or can't be read.
[[nodiscard]] inline std::optional<std::string> read_marker_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!in || !in.read(text.data(), static_cast<std::streamsize>(text.size()))) return std::nullopt;
  return text;
}

// Replaces the file whole (through a temporary sibling), so a failed write keeps the
// previous content; a failure is logged at WARN and reported as false. A file that
// already holds exactly these bytes is left as it is: most runs find the markers
// unchanged, and each replacement waits for the disk twice. A link is always
// replaced by a file of our own.
inline bool write_marker_file(const std::filesystem::path& path, std::string_view text) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
    if (const auto current = read_marker_file(path); current && *current == text) return true;
  }
  auto written = qh_paths::node::write_atomic(path, text);
  if (written) return true;
  qh_log::warn("[Sync] Failed to write {}: {}", qh_paths::node::path_to_text(path), written.error().to_string());
  return false;
}

// Whether anything (a file, a folder, a link) stands at the path.
[[nodiscard]] inline bool entry_present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// A step's pending mark: written, and made durable, before the step writes its first
// file; removed once the step's files reached the disk (as the vouch of
// finish_step). A run that finds one knows that the step was cut off and that what
// it wrote may not be what it seems. A failed write is logged at WARN with `what`
// and reported as false.
inline bool write_pending_mark(const std::filesystem::path& mark, std::string_view what) {
  std::error_code ec;
  std::filesystem::create_directories(mark.parent_path(), ec);
  auto written = qh_paths::node::write_atomic(mark, std::string_view("1"));
  if (written) return true;
  qh_log::warn("[UpdateController] Failed to mark {} as pending: {}", what, written.error().to_string());
  return false;
}

inline void remove_pending_mark(const std::filesystem::path& mark) {
  std::error_code ec;
  std::filesystem::remove(mark, ec);
  qh_paths::node::sync_parent_dir(mark);
}

}  // namespace qh_sync::detail
