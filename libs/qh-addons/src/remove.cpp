// Removing one add-on: its jars that no other installed add-on uses are deleted
// (prefixed and plain), then its record leaves the state file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include "qh_addons/addon_files.hpp"
#include "qh_addons/addon_list.hpp"
#include "qh_addons/operations.hpp"
#include "qh_base/try.hpp"
#include "qh_log/log.hpp"
#include "qh_paths/node.hpp"

namespace qh_addons::service {
namespace {

std::vector<std::string> names_from_state(const state::InstalledAddon& addon) {
  std::vector<std::string> names;
  for (const auto& f : addon.files) names.emplace_back(f.file_name);
  return names;
}

// Deletes the entry itself (a link, never its target; a folder is refused).
std::expected<void, AddonError> delete_if_present(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (::unlink(path.c_str()) != 0) {
    return std::unexpected(AddonError{AddonError::Io{qh_paths::node::FsError::from_errno("unlink", path, errno)}});
  }
  return {};
}

}  // namespace

asio::awaitable<std::expected<void, AddonError>> remove_addon(AddonsContext context, std::filesystem::path game_dir,
                                                              std::string slug) {
  auto guard = co_await context.lock->lock();
  const auto mods = game_dir / "mods";
  auto installed = state::load_addons_state(context.data_dir);

  std::vector<std::string> names;
  if (const auto* record = state::find_installed(installed, slug)) names = names_from_state(*record);
  if (names.empty()) {
    if (auto list = co_await fetch_signed_addon_list(context)) {
      for (const auto& addon : *list) {
        if (addon.slug != slug) continue;
        if (addon.files) {
          for (const auto& f : *addon.files) names.emplace_back(f.file_name.value_or(""));
        }
        break;
      }
    }
  }

  std::unordered_set<std::string> shared;
  for (const auto& record : installed) {
    if (record.key == slug) continue;
    for (auto& name : names_from_state(record.addon)) shared.insert(std::move(name));
  }

  for (const auto& name : names) {
    if (name.empty()) continue;
    if (shared.contains(name)) {
      qh_log::info("[IPC] Addon file kept (shared with another installed addon): {}", name);
      continue;
    }
    // A refused name touches nothing on disk; the record still goes below.
    const auto paths = addon_paths_in(mods, name, "removal");
    if (!paths) continue;
    QH_CO_TRY_VOID(delete_if_present(paths->prefixed));
    QH_CO_TRY_VOID(delete_if_present(paths->plain));
    qh_log::info("[IPC] Addon file removed: {}", name);
  }

  std::erase_if(installed, [&](const state::InstalledRecord& r) { return r.key == slug; });
  state::save_addons_state(context.data_dir, installed);
  co_return std::expected<void, AddonError>{};
}

}  // namespace qh_addons::service
