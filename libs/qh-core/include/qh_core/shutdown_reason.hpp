// Why the interface ends the program; sent with CoreApi::request_shutdown.
//
//   qh_core::to_string(qh_core::ShutdownReason::AppQuit)  -> "AppQuit"
#pragma once

#include <cstdint>
#include <string_view>

namespace qh_core {

enum class ShutdownReason : std::uint8_t {
  WindowClosed = 0,
  UpdateStarted = 1,
  Uninstall = 2,
  GameFinished = 3,
  Relaunch = 4,
  AppQuit = 5,
};

// The variant's name.
[[nodiscard]] std::string_view to_string(ShutdownReason reason) noexcept;

}  // namespace qh_core
