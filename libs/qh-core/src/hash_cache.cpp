#include <qh_core/core_state.hpp>

namespace qh_core {

// The file-hash cache joins the state with the hashing component; until then
// there is nothing to save.
void save_hash_cache(CoreState& /*state*/) {}

}  // namespace qh_core
