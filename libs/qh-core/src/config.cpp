#include <qh_core/config.hpp>

namespace qh_core {

std::string default_api_base_url() { return QH_API_BASE_URL; }

}  // namespace qh_core
