#include <qh_core/registration.hpp>
#include <qh_core/startup.hpp>

namespace qh_core::startup {

StartupSteps default_startup_steps() {
  StartupSteps steps;
  steps.register_install = [](std::shared_ptr<CoreState> state) { return register_install(std::move(state)); };
  return steps;
}

}  // namespace qh_core::startup
