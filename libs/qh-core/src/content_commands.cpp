// The content commands over the core's shared state.
#include "qh_core/content.hpp"
#include "qh_core/core_state.hpp"
#include "qh_core/version.hpp"

namespace qh_core::content {

asio::awaitable<std::optional<std::string>> installed_game_version(std::shared_ptr<CoreState> state) {
  co_return installed_game_version(state->paths.home_dir);
}

asio::awaitable<std::optional<ChangelogResponse>> pending_changelog(std::shared_ptr<CoreState> state) {
  co_return co_await pending_changelog(state->paths.data_dir, state->api, std::string(kAppVersion));
}

asio::awaitable<std::optional<ChangelogResponse>> current_changelog(std::shared_ptr<CoreState> state) {
  co_return co_await current_changelog(state->api, std::string(kAppVersion));
}

asio::awaitable<std::optional<ChangelogResponse>> changelog_of(std::shared_ptr<CoreState> state, std::string version) {
  co_return co_await changelog_of(state->api, std::move(version));
}

asio::awaitable<std::vector<ChangelogSummaryDto>> list_changelogs(std::shared_ptr<CoreState> state) {
  co_return co_await list_changelogs(state->api);
}

asio::awaitable<std::vector<NewsItem>> fetch_news(std::shared_ptr<CoreState> state) {
  co_return co_await fetch_news(state->api);
}

}  // namespace qh_core::content
