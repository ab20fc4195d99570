// The add-on commands of the command surface over the core's state, the
// progress event of a download, and the file names other add-ons still use.
// A failure is the command error of addon_error_text (addon_error.hpp).
//
//   auto listing = co_await qh_core::list_addons(state);           // never fails
//   auto done = co_await qh_core::install_addon(state, "iris");   // AddonProgress events while it downloads
//   qh_core::addon_error_text(AddonError{AddonError::NotInSignedList{}})
//     -> InvalidRequest, "Аддон не найден в подписанном списке"
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <asio/awaitable.hpp>
#include <qh_addons/error.hpp>
#include <qh_addons/operations.hpp>
#include <qh_addons/state.hpp>
#include <qh_core/addon_error.hpp>
#include <qh_core/command_error.hpp>

namespace qh_core {

struct CoreState;

// The progress callback of one add-on's download: each call emits
// AddonProgress{percent, speed, slug} to every subscriber.
[[nodiscard]] qh_addons::service::AddonProgressFn emit_addon_progress(std::shared_ptr<CoreState> state,
                                                                      std::string slug);

// Inserts the base name of each record's file path, in list order.
void collect_addon_file_names(const std::vector<qh_addons::state::InstalledAddonFile>& files,
                              std::unordered_set<std::string>& names);

// The add-on commands in the effective game folder, on the state's add-on context.
[[nodiscard]] asio::awaitable<qh_addons::service::AddonListing> list_addons(std::shared_ptr<CoreState> state);
[[nodiscard]] asio::awaitable<std::expected<void, CommandError>> install_addon(std::shared_ptr<CoreState> state,
                                                                               std::string slug);
[[nodiscard]] asio::awaitable<std::expected<void, CommandError>> remove_addon(std::shared_ptr<CoreState> state,
                                                                              std::string slug);

}  // namespace qh_core
