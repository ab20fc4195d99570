// The rules of add-on jars in the game's mods folder, shared by listing, installing,
// removing and the synchronisation's add-on step.
//
//   addon_file_name("libs/MyMod-1.2.jar");        // "qh_addon_MyMod-1.2.jar"
//   validate_addon_file_name("A.JAR");            // "A.JAR"; "dir/x.jar", "x.zip", ".." give none
//   remove_stale_addon_files(mods, expected_addon_file_names(list));
//
// Names on disk are bytes: an entry's lossy text serves comparisons and log lines,
// while the entry itself is deleted through its own directory entry, never through a
// link and never recursively.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include <asio/awaitable.hpp>

#include <qh_addons/addon_list.hpp>
#include <qh_addons/context.hpp>
#include <qh_addons/error.hpp>
#include <qh_addons/state.hpp>
#include <qh_net/download.hpp>
#include <qh_rt/cancel.hpp>

namespace qh_addons::service {

// The nine bytes before every add-on jar's name in mods.
inline constexpr std::string_view kAddonPrefix = "qh_addon_";
// What a download in progress carries after the add-on name.
inline constexpr std::string_view kPartSuffix = ".part";

// "qh_addon_" + the last path component of the name (qh_paths::node::basename).
[[nodiscard]] std::string addon_file_name(std::string_view file_name);

// The name unchanged when it may name an add-on jar in mods: not empty, its own last
// path component (no "/", "\" or drive prefix), not "." or "..", no character
// U+0000 to U+001F or U+007F, ending in ".jar" in any letter case, and short enough
// that "qh_addon_" + name + ".part" fits in one file name. Otherwise none.
[[nodiscard]] std::optional<std::string> validate_addon_file_name(std::string_view file_name);

// Where a name's jar lies in mods: under its add-on name, and (as older launchers
// kept it) under the name itself.
struct AddonPaths {
  std::filesystem::path prefixed;
  std::filesystem::path plain;
};

// The two paths of a name that validate_addon_file_name accepts and that safe_join
// puts directly in mods; none, with a WARN line naming `what`, for any other name.
[[nodiscard]] std::optional<AddonPaths> addon_paths_in(const std::filesystem::path& mods, std::string_view name,
                                                       std::string_view what);

using ExpectedNames = std::unordered_set<std::string>;

// The on-disk names of every file of every add-on (an absent file name gives "qh_addon_").
[[nodiscard]] ExpectedNames expected_addon_file_names(std::span<const AddonDto> addons);

// Deletes every entry of mods whose name (as lossy text) is longer than 8 bytes, starts
// with "qh_addon_" and is not in `expected` (with an empty set: every such entry).
// Folders stay (one WARN line); links are removed, never their targets. An unlistable
// folder ends it silently.
void remove_stale_addon_files(const std::filesystem::path& mods, const ExpectedNames& expected);

// Whether every jar of a recorded add-on lies in mods under its add-on name as a
// regular file that is neither empty nor shorter than its recorded size: a record
// whose jar a power cut emptied or cut short vouches for nothing. A file whose name
// no add-on jar may bear (validate_addon_file_name) is passed over.
[[nodiscard]] bool jars_in_place(const std::filesystem::path& mods, const state::InstalledAddon& addon);


// The record the state file keeps for a listed add-on: every text present, an empty
// name replaced by the slug.
[[nodiscard]] state::InstalledAddon installed_from_dto(const AddonDto& addon);

// True only when the expected digest is not empty, the file exists and its SHA-256
// (through the hash cache) has the same length and equals it ignoring ASCII case.
[[nodiscard]] asio::awaitable<bool> file_hash_matches(std::shared_ptr<qh_hash::cache::HashCache> cache,
                                                      std::filesystem::path path, std::string expected_sha256);

// One add-on jar fetched and verified: "/api/addons/download/" + the encoded name is
// downloaded to "qh_addon_<name>.part" beside the target, checked against the SHA-256,
// flushed to the disk and only then renamed over the target (the new name made
// durable too), whose digest the hash cache records. A
// failure or cancellation leaves the previous target and no ".part". An empty digest
// is refused before any request ("Отказ в загрузке addon <name>: ...").
struct AddonDownload {
  std::string name;  // accepted by validate_addon_file_name
  std::filesystem::path target;
  std::string sha256;
  qh_net::download::ProgressFn progress = {};
  std::optional<qh_rt::CancellationToken> cancel = std::nullopt;
  // The signed list's size of the file (0 or below: none): a body beyond it ends
  // the download at once.
  std::int64_t size = 0;
};
[[nodiscard]] asio::awaitable<std::expected<void, AddonError>> download_addon_file(const AddonsContext& context,
                                                                                   AddonDownload download);

// mods/<name> created with its parents; AddonError::Io ("mkdir") when that fails.
[[nodiscard]] std::expected<void, AddonError> create_mods_folder(const std::filesystem::path& mods);

}  // namespace qh_addons::service
