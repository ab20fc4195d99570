#include <qh_core/core_state.hpp>

namespace qh_core {

void save_hash_cache(CoreState& state) {
  if (state.hash_cache) state.hash_cache->save();
}

void release_clients(CoreState& state) {
  state.api.client.reset();
  state.api.no_redirect_client.reset();
  state.http.reset();
  state.http_no_redirect.reset();
  state.account_store.http_client.reset();
  state.addons.api.client.reset();
  state.addons.api.no_redirect_client.reset();
}

}  // namespace qh_core
