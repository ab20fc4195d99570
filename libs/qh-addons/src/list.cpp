// Listing the add-ons for the dialog, tidying the mods folder and the state file
// against the verified list on the way.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "qh_addons/addon_files.hpp"
#include "qh_addons/addon_list.hpp"
#include "qh_addons/operations.hpp"
#include "qh_log/log.hpp"
#include "qh_paths/node.hpp"
#include "rename_entry.hpp"

namespace qh_addons::service {
namespace {

// Jars of listed add-ons that older launchers kept under their plain name get the
// add-on prefix (never while the game runs, which may have them open).
void migrate_unprefixed(const std::filesystem::path& mods, const std::vector<AddonDto>& addons) {
  for (const auto& addon : addons) {
    if (!addon.files) continue;
    for (const auto& file : *addon.files) {
      // The whole listed name: one that is not a plain jar name touches nothing.
      const std::string_view name = file.file_name ? std::string_view(*file.file_name) : "";
      if (name.empty()) continue;
      const auto paths = addon_paths_in(mods, name, "migration");
      if (!paths) continue;
      const auto renamed = detail::rename_no_replace(paths->plain, paths->prefixed);
      if (renamed == detail::RenameOutcome::Renamed) {
        qh_log::info("[IPC] Migrated addon to qh_addon_: {}", name);
      } else if (renamed == detail::RenameOutcome::Failed) {
        qh_log::warn("[IPC] Failed to migrate addon {}: {}", name, std::strerror(errno));
      }
    }
  }
}

void clamp_sizes(std::vector<AddonListEntry>& entries) {
  for (auto& entry : entries) {
    for (auto& file : entry.addon.files) file.size = std::max<std::int64_t>(file.size, 0);
  }
}

}  // namespace

asio::awaitable<AddonListing> list_addons(AddonsContext context, std::filesystem::path game_dir) {
  AddonListing listing;
  auto& entries = listing.entries;
  {
    auto guard = co_await context.lock->lock();
    auto list = co_await fetch_signed_addon_list(context);
    if (!list) {
      qh_log::warn("[IPC] Addon list unavailable ({}) — showing locally installed addons", to_string(list.error()));
      listing.from_local_state = true;
      for (auto& record : state::load_addons_state(context.data_dir)) {
        entries.push_back({std::move(record.addon), true, true});
      }
    } else {
      const auto mods = game_dir / "mods";
      const bool game_running = context.is_game_running && context.is_game_running();
      if (!game_running) migrate_unprefixed(mods, *list);
      remove_stale_addon_files(mods, expected_addon_file_names(*list));

      auto installed = state::load_addons_state(context.data_dir);
      std::unordered_set<std::string> slugs;
      for (const auto& addon : *list) slugs.insert(addon.slug);
      std::erase_if(installed, [&](const state::InstalledRecord& r) { return !slugs.contains(r.key); });
      // A record counts while its jars are whole, as far as the record itself tells.
      std::unordered_set<std::string> whole;
      for (const auto& record : installed) {
        if (jars_in_place(mods, record.addon)) whole.insert(record.key);
      }
      bool refreshed = false;
      for (const auto& addon : *list) {
        for (auto& record : installed) {
          if (record.key != addon.slug) continue;
          record.addon = installed_from_dto(addon);
          refreshed = true;
          break;
        }
      }
      if (refreshed) state::save_addons_state(context.data_dir, installed);
      for (const auto& addon : *list) {
        const bool counted = state::find_installed(installed, addon.slug) != nullptr && whole.contains(addon.slug);
        entries.push_back({installed_from_dto(addon), counted, false});
      }
    }
  }
  clamp_sizes(entries);
  co_return listing;
}

}  // namespace qh_addons::service
