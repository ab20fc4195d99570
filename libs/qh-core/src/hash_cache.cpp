#include <qh_core/core_state.hpp>

namespace qh_core {

void save_hash_cache(CoreState& state) {
  if (state.hash_cache) state.hash_cache->save();
}

}  // namespace qh_core
