// The add-on state file: lenient reading, pretty-printed writing, and the entry
// look-ups of the installed list.
#include "qh_addons/state.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qh_json/value.hpp"
#include "qh_log/log.hpp"
#include "qh_paths/node.hpp"

namespace qh_addons::state {
namespace {

using Json = nlohmann::ordered_json;

// Gives null both for a missing key and for a value that is not an object, so callers can chain it
// over malformed input. The pointer refers into the given object and must not outlive it.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A string itself, anything else its compact JSON text.
std::string string_or_json(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Invalid UTF-8 is replaced in the output; the default handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A JSON number through a double to a signed 64-bit count: the fraction dropped,
// values beyond the range clamped; anything else 0.
std::int64_t size_of(const Json* value) {
  if (value == nullptr || !value->is_number()) return 0;
  const double d = value->get<double>();
  // The bound is 2^63, because the largest int64 has no exact double and rounds up to it. Casting
  // a double outside the range is undefined, so both ends are caught first; 12.9 becomes 12 and
  // -5.5 becomes -5.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// The keys must stay the ones parse_installed_addon reads, and the ordered JSON type writes them
// in the order they are set here.
Json file_json(const InstalledAddonFile& f) {
  Json out = Json::object();
  out["fileName"] = f.file_name;
  out["size"] = f.size;
  out["sha256"] = f.sha256;
  return out;
}

// All fields are written even when empty, and files and tags are arrays even without elements.
Json addon_json(const InstalledAddon& a) {
  Json out = Json::object();
  out["slug"] = a.slug;
  out["name"] = a.name;
  out["description"] = a.description;
  out["iconUrl"] = a.icon_url;
  out["author"] = a.author;
  out["modrinthUrl"] = a.modrinth_url;
  Json files = Json::array();
  for (const auto& f : a.files) files.push_back(file_json(f));
  out["files"] = std::move(files);
  Json tags = Json::array();
  for (const auto& t : a.tags) tags.push_back(t);
  out["tags"] = std::move(tags);
  return out;
}

std::filesystem::path state_path(const std::filesystem::path& data_dir) { return data_dir / kStateFileName; }

// A state file that exists but is not JSON is kept aside under a dated name
// instead of being overwritten, so that a hand edit gone wrong can be recovered.
void keep_unparsable_file(const std::filesystem::path& path) {
  auto text = qh_paths::node::read_text_file(path);
  // A file that cannot be read, a missing one included, is left alone, as is one that parses.
  if (!text || qh_json::parse_value(*text)) return;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  // The UTC stamp takes sixteen characters and the terminator, well within the buffer.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::filesystem::path aside = path;
  // Appending with += extends the file name itself; the / operator would make a child path.
  aside += std::string(".corrupt-") + stamp;
  // The error code form does not throw on a failed rename, so the save that called this goes on
  // after a warning.
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec) {
    qh_log::warn("[IPC] Failed to keep unreadable addons state aside: {}", ec.message());
  } else {
    qh_log::warn("[IPC] Addons state was not valid JSON, kept as {}", qh_paths::node::path_to_text(aside));
  }
}

}  // namespace

// Reads a field leniently as text: a missing value, null, false and 0 become empty, a string is
// taken as it is, and other values give their compact JSON, so true becomes "true" and 12 becomes
// "12".
std::string value_text(const Json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_boolean() && !value->get<bool>()) return {};
  if (value->is_number() && value->get<double>() == 0.0) return {};
  if (value->is_string()) return value->get<std::string>();
  std::string text = value->dump(-1, ' ', false, Json::error_handler_t::replace);
  const auto first = text.find_first_not_of('"');
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

// Accepts two shapes of entry, an object with named fields and a bare array of files. Other values
// give nothing, and the caller drops that entry.
std::optional<InstalledRecord> parse_installed_addon(std::string_view key, const Json& value) {
  InstalledRecord record{std::string(key), {}};
  InstalledAddon& a = record.addon;
  if (value.is_object()) {
    a.slug = value_text(member(value, "slug"));
    // The key stands in for an empty slug or name, so neither is blank as long as the key has
    // text.
    if (a.slug.empty()) a.slug = key;
    a.name = value_text(member(value, "name"));
    if (a.name.empty()) a.name = key;
    a.description = value_text(member(value, "description"));
    a.icon_url = value_text(member(value, "iconUrl"));
    a.author = value_text(member(value, "author"));
    a.modrinth_url = value_text(member(value, "modrinthUrl"));
    if (const Json* files = member(value, "files"); files && files->is_array()) {
      for (const auto& f : *files) {
        // An element that is no object still adds a file, with empty name and digest and size 0,
        // because the look-ups return null for it.
        a.files.push_back({value_text(member(f, "fileName")), size_of(member(f, "size")), value_text(member(f, "sha256"))});
      }
    }
    if (const Json* tags = member(value, "tags"); tags && tags->is_array()) {
      // Tags skip the empty-value rule of value_text: a null tag becomes the text "null".
      for (const auto& t : *tags) a.tags.push_back(string_or_json(t));
    }
    return record;
  }
  if (value.is_array()) {
    a.slug = key;
    a.name = key;
    // The bare form knows only file names, so size and digest stay unset: ["a.jar"] under "iris"
    // gives the add-on iris with one file of size 0.
    for (const auto& f : value) a.files.push_back({string_or_json(f), 0, {}});
    return record;
  }
  return std::nullopt;
}

// Text that does not parse or has no usable "installed" member gives an empty list. The entries
// below point into the parsed root, which therefore has to live until they are converted.
InstalledList parse_state_text(std::string_view text) {
  auto root = qh_json::parse_value(text);
  if (!root || !root->is_object()) return {};
  const Json* installed = member(*root, "installed");
  if (installed == nullptr) return {};
  // The entries as (key, value) in file order; an array's positions are its keys.
  std::vector<std::pair<std::string, const Json*>> entries;
  if (installed->is_array()) {
    for (std::size_t i = 0; i < installed->size(); ++i) entries.emplace_back(std::to_string(i), &(*installed)[i]);
  } else if (installed->is_object()) {
    for (auto it = installed->begin(); it != installed->end(); ++it) entries.emplace_back(it.key(), &it.value());
  } else {
    return {};
  }
  // Array-index keys first in numeric order, then the others in file order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    // The keys "b", "10", "a", "2" come out as "2", "10", "b", "a", the order in which JavaScript
    // lists object keys. Two non-index keys compare as equal, and the stable sort keeps their file
    // order.
    const auto ia = qh_paths::node::js_array_index(a.first);
    const auto ib = qh_paths::node::js_array_index(b.first);
    if (ia && ib) return *ia < *ib;
    return ia.has_value() && !ib.has_value();
  });
  InstalledList out;
  for (const auto& [key, value] : entries) {
    if (auto record = parse_installed_addon(key, *value)) out.push_back(std::move(*record));
  }
  return out;
}

// Never fails towards the caller: a missing file is silently an empty list, while other read
// errors are logged first.
InstalledList load_addons_state(const std::filesystem::path& data_dir) {
  auto text = qh_paths::node::read_text_file(state_path(data_dir));
  if (!text) {
    if (text.error().source != std::errc::no_such_file_or_directory) {
      qh_log::warn("[IPC] Failed to read addons state: {}", text.error().source.message());
    }
    return {};
  }
  return parse_state_text(*text);
}

std::string state_file_text(const InstalledList& installed) {
  Json entries = Json::object();
  // The record's key, not the add-on's slug, names the entry. Of two records with one key the
  // later value is kept, at the earlier position.
  for (const auto& record : installed) entries[record.key] = addon_json(record.addon);
  Json root = Json::object();
  root["installed"] = std::move(entries);
  return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

void save_addons_state(const std::filesystem::path& data_dir, const InstalledList& installed) {
  const auto path = state_path(data_dir);
  // Must run before the write, which would otherwise replace the damaged file.
  keep_unparsable_file(path);
  // A failed write is only logged; the callers carry on without learning of it.
  if (auto written = qh_paths::node::write_atomic(path, state_file_text(installed)); !written) {
    qh_log::warn("[IPC] Failed to save addons state: {}", written.error().to_string());
  }
}

// A known key keeps its position in the list, and with it its place in the file; a new one goes to
// the end.
void upsert_installed(InstalledList& installed, std::string_view key, InstalledAddon addon) {
  for (auto& record : installed) {
    if (record.key == key) {
      record.addon = std::move(addon);
      return;
    }
  }
  installed.push_back({std::string(key), std::move(addon)});
}

// Returns null for an unknown key. The pointer refers into the list and is invalid once records
// are added or erased.
const InstalledAddon* find_installed(const InstalledList& installed, std::string_view key) {
  for (const auto& record : installed) {
    if (record.key == key) return &record.addon;
  }
  return nullptr;
}

}  // namespace qh_addons::state
