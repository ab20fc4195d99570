// The add-on commands of the launcher's add-ons dialog. Each takes the add-on
// context and the effective game folder (read by the caller before the lock) and
// holds the add-on lock for its whole length.
//
//   auto listing = co_await list_addons(context, game_dir);          // never fails
//   listing.from_local_state && listing.entries.empty()              // the list is down, nothing installed
//   auto done = co_await install_addon(context, game_dir, slug, progress);
//   auto gone = co_await remove_addon(context, game_dir, slug);
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include <qh_addons/context.hpp>
#include <qh_addons/error.hpp>
#include <qh_addons/state.hpp>

namespace qh_addons::service {

struct AddonListEntry {
  // Every file size 0 or more.
  state::InstalledAddon addon;
  // The state file holds a record under this add-on's slug.
  bool installed = false;
  // From the state file, because the signed list was not available.
  bool local_only = false;

  friend bool operator==(const AddonListEntry&, const AddonListEntry&) = default;
};

// What a listing gives. Without the signed list the entries are the state file's
// records, so with nothing installed an outage gives no entries, as a list without
// add-ons does; `from_local_state` tells the two apart.
struct AddonListing {
  std::vector<AddonListEntry> entries;
  // The signed list was not available: the entries come from the state file.
  bool from_local_state = false;

  friend bool operator==(const AddonListing&, const AddonListing&) = default;
};

// The signed list's add-ons with their installed mark; on the way the mods folder is
// tidied (unprefixed jars get the prefix while the game does not run, unlisted
// prefixed entries go) and installed records are refreshed. Without the list: the
// state file's records, local only, marked from the local state, and nothing touched.
[[nodiscard]] asio::awaitable<AddonListing> list_addons(AddonsContext context, std::filesystem::path game_dir);

// (percent 0..255, speed in MB/s); called from any thread.
using AddonProgressFn = std::function<void(std::uint8_t, double)>;

// Places the jars of a listed add-on in mods and records it as installed. Failures
// are logged ("[IPC] Failed to download addon: ...") and leave the state file alone.
[[nodiscard]] asio::awaitable<std::expected<void, AddonError>> install_addon(AddonsContext context,
                                                                             std::filesystem::path game_dir,
                                                                             std::string slug,
                                                                             AddonProgressFn progress);

// Deletes the add-on's jars that no other installed add-on uses and drops its record.
// A jar that cannot be deleted ends it with AddonError::Io ("unlink"), the record kept.
[[nodiscard]] asio::awaitable<std::expected<void, AddonError>> remove_addon(AddonsContext context,
                                                                            std::filesystem::path game_dir,
                                                                            std::string slug);

}  // namespace qh_addons::service
