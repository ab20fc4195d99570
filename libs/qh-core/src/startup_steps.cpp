#include <qh_core/startup.hpp>

namespace qh_core::startup {

StartupSteps default_startup_steps() { return StartupSteps{}; }

}  // namespace qh_core::startup
