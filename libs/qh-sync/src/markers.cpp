/*
 * Small checks and marks around a synchronisation run: a switch read from the environment, the
 * presence of the start command, a comparable form of a folder path, the manifest's timestamp, and
 * the names in a folder that aren't the program's own. File system errors don't reach the caller;
 * each function turns them into a plain answer.
 */
#include "qh_sync/markers.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

#include "marker_file.hpp"
#include "qh_base/utf8.hpp"
#include "qh_base/ascii.hpp"
#include "qh_paths/text.hpp"

namespace qh_sync::parallel {

// Only the exact value "1" switches it on; "true" or "01" does not.
bool serial_mode_from_env() {
  const char* value = std::getenv("QH_SYNC_SERIAL");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace qh_sync::parallel

namespace qh_sync::pipeline {

// The status follows links, so a link whose target is gone counts as missing, as does an error.
bool start_command_missing(const std::filesystem::path& home_dir) {
  std::error_code ec;
  const auto status = std::filesystem::status(home_dir / ".start_command", ec);
  return ec || !std::filesystem::exists(status);
}

// A text form for comparing only: "C:\Games\QH\" becomes "c:/games/qh", and a bare "/" becomes
// empty.
std::string normalize_dir(const std::filesystem::path& path) {
  std::string text = qh_paths::node::path_to_text(path);
  std::ranges::replace(text, '\\', '/');
  while (!text.empty() && text.back() == '/') text.pop_back();
  return qh_base::ascii_lower(text);
}

void write_manifest_timestamp(const std::filesystem::path& home_dir, std::optional<std::int64_t> timestamp) {
  if (!timestamp) return;
  (void)detail::write_marker_file(home_dir / ".manifest_timestamp", std::to_string(*timestamp));
}

}  // namespace qh_sync::pipeline

namespace qh_sync::foreign_mods {

// Names starting with "." or "qh_" are left out. Folders are listed like files, in whatever order
// the directory gives them.
std::vector<std::string> foreign_entries(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = qh_base::utf8_lossy(it->path().filename().string());
    if (name.starts_with(".") || name.starts_with("qh_")) continue;
    out.push_back(std::move(name));
  }
  return out;
}

}  // namespace qh_sync::foreign_mods
