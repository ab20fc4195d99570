// The add-on state file "addons-state.json" in the launcher data folder: which
// optional add-ons the player installed, and in what form.
//
//   auto installed = qh_addons::state::load_addons_state(data_dir);   // never fails
//   qh_addons::state::upsert_installed(installed, "iris", addon);     // replace or append
//   qh_addons::state::save_addons_state(data_dir, installed);         // failures only logged
//
// Written form (two-space indentation, no final line feed):
//   {
//     "installed": {
//       "iris": {
//         "slug": "iris", "name": ..., "description": ..., "iconUrl": ..., "author": ...,
//         "modrinthUrl": ..., "files": [{"fileName": ..., "size": 12, "sha256": ...}], "tags": []
//       }
//     }
//   }
// Reading is lenient: an array in place of the object of entries, an entry that is
// only a list of file names, texts of other JSON types; a missing or damaged file
// reads as nothing installed. A file that exists but is not JSON is renamed aside
// ("addons-state.json.corrupt-<UTC time>") before a save replaces it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qh_addons::state {

inline constexpr std::string_view kStateFileName = "addons-state.json";

struct InstalledAddonFile {
  std::string file_name = {};
  std::int64_t size = 0;
  std::string sha256 = {};

  friend bool operator==(const InstalledAddonFile&, const InstalledAddonFile&) = default;
};

struct InstalledAddon {
  std::string slug = {};
  std::string name = {};
  std::string description = {};
  std::string icon_url = {};
  std::string author = {};
  std::string modrinth_url = {};
  std::vector<InstalledAddonFile> files = {};
  std::vector<std::string> tags = {};

  friend bool operator==(const InstalledAddon&, const InstalledAddon&) = default;
};

struct InstalledRecord {
  std::string key = {};  // the slug, for records the launcher writes
  InstalledAddon addon = {};

  friend bool operator==(const InstalledRecord&, const InstalledRecord&) = default;
};

using InstalledList = std::vector<InstalledRecord>;

[[nodiscard]] InstalledList load_addons_state(const std::filesystem::path& data_dir);
void save_addons_state(const std::filesystem::path& data_dir, const InstalledList& installed);

// The whole file text of a list (what save_addons_state writes).
[[nodiscard]] std::string state_file_text(const InstalledList& installed);
// The list of a file text (what load_addons_state reads after decoding the bytes).
[[nodiscard]] InstalledList parse_state_text(std::string_view text);

void upsert_installed(InstalledList& installed, std::string_view key, InstalledAddon addon);
[[nodiscard]] const InstalledAddon* find_installed(const InstalledList& installed, std::string_view key);

// One record from an entry: an object, or an array of file names; else none.
[[nodiscard]] std::optional<InstalledRecord> parse_installed_addon(std::string_view key,
                                                                  const nlohmann::ordered_json& value);

// The lenient text of a value: absent, null, false and zero give ""; a string itself;
// anything else its compact JSON with the double quotes at both ends trimmed.
[[nodiscard]] std::string value_text(const nlohmann::ordered_json* value);

}  // namespace qh_addons::state
