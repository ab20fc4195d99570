#include <qh_core/core_state.hpp>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <qh_core/game_dir.hpp>
#include <qh_sync/flush.hpp>

namespace qh_core {

void save_hash_cache(CoreState& state) {
  if (!state.hash_cache || state.uninstalling.load()) return;
  // The entries vouch for files of the home and game folders.
  qh_sync::flush::save_cache(*state.hash_cache, {state.paths.home_dir, current_game_dir(state)});
}

namespace {

// The state's holds on the clients, each client once.
std::vector<std::shared_ptr<qh_http::HttpClient>> take_clients(CoreState& state) {
  std::vector<std::shared_ptr<qh_http::HttpClient>> clients;
  for (auto* hold : {&state.api.client, &state.api.no_redirect_client, &state.http, &state.http_no_redirect,
                     &state.account_store.http_client, &state.addons.api.client,
                     &state.addons.api.no_redirect_client}) {
    if (*hold && std::ranges::find(clients, *hold) == clients.end()) clients.push_back(*hold);
    hold->reset();
  }
  return clients;
}

asio::awaitable<void> all_of(std::vector<asio::awaitable<void>> waits) {
  for (auto& wait : waits) co_await std::move(wait);
}

}  // namespace

void release_clients(CoreState& state) { (void)take_clients(state); }

asio::awaitable<void> shut_down_clients(CoreState& state) {
  std::vector<asio::awaitable<void>> waits;
  for (const auto& client : take_clients(state)) waits.push_back(client->shutdown());
  return all_of(std::move(waits));
}

}  // namespace qh_core
