#include <qh_core/registration.hpp>
#include <qh_core/startup.hpp>

namespace qh_core::startup {

StartupSteps default_startup_steps() {
  StartupSteps steps;
  steps.register_install = [](std::shared_ptr<CoreState> state) { return register_install(std::move(state)); };
  steps.self_update = [](UpdateRequest request) {
    return qh_selfupdate::check_and_update(std::move(request.record), std::move(request.object),
                                           std::move(request.current_version), request.release_build,
                                           request.platform, std::move(request.temp_dir), std::move(request.http),
                                           std::move(request.sink));
  };
  return steps;
}

}  // namespace qh_core::startup
