#include <qh_core/addons.hpp>

#include <qh_core/core_state.hpp>
#include <qh_core/events.hpp>
#include <qh_core/game_dir.hpp>
#include <qh_paths/path_rules.hpp>

namespace qh_core {

namespace {

std::expected<void, CommandError> as_command_result(const std::expected<void, qh_addons::service::AddonError>& done) {
  if (!done) return std::unexpected(addon_error_text(done.error()));
  return {};
}

}  // namespace

qh_addons::service::AddonProgressFn emit_addon_progress(std::shared_ptr<CoreState> state, std::string slug) {
  return [state = std::move(state), slug = std::move(slug)](std::uint8_t percent, double speed) {
    emit_event(*state, CoreEvent::AddonProgress{.percent = percent, .speed = speed, .slug = slug});
  };
}

void collect_addon_file_names(const std::vector<qh_addons::state::InstalledAddonFile>& files,
                              std::unordered_set<std::string>& names) {
  for (const auto& file : files) names.insert(std::string(qh_paths::node::basename(file.file_name)));
}

asio::awaitable<qh_addons::service::AddonListing> list_addons(std::shared_ptr<CoreState> state) {
  co_return co_await qh_addons::service::list_addons(state->addons, current_game_dir(*state));
}

asio::awaitable<std::expected<void, CommandError>> install_addon(std::shared_ptr<CoreState> state, std::string slug) {
  auto progress = emit_addon_progress(state, slug);
  auto done = co_await qh_addons::service::install_addon(state->addons, current_game_dir(*state), std::move(slug),
                                                         std::move(progress));
  co_return as_command_result(done);
}

asio::awaitable<std::expected<void, CommandError>> remove_addon(std::shared_ptr<CoreState> state, std::string slug) {
  auto done = co_await qh_addons::service::remove_addon(state->addons, current_game_dir(*state), std::move(slug));
  co_return as_command_result(done);
}

}  // namespace qh_core
