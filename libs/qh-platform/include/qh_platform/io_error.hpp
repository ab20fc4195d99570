// The platform's process and opening services report qh_paths::IoError (an
// operating-system error, or a failure with its own text); the platform's own
// code and its callers name it qh_platform::IoError.
#pragma once

#include <qh_paths/io_error.hpp>

namespace qh_platform {

using IoError = qh_paths::IoError;

}  // namespace qh_platform
