// The platform layer's owned file descriptor is the one of qh-base.
#pragma once

#include <qh_base/fd.hpp>

namespace qh_platform {

using UniqueFd = qh_base::UniqueFd;

}  // namespace qh_platform
