/*
 * Gives each shutdown reason its fixed text; the switch has no default label, so a value outside
 * the listed cases ends at "Unknown".
 */
#include <qh_core/shutdown_reason.hpp>

namespace qh_core {

std::string_view to_string(ShutdownReason reason) noexcept {
  switch (reason) {
    case ShutdownReason::WindowClosed: return "WindowClosed";
    case ShutdownReason::UpdateStarted: return "UpdateStarted";
    case ShutdownReason::Uninstall: return "Uninstall";
    case ShutdownReason::GameFinished: return "GameFinished";
    case ShutdownReason::Relaunch: return "Relaunch";
    case ShutdownReason::AppQuit: return "AppQuit";
  }
  return "Unknown";
}

}  // namespace qh_core
