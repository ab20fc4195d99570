// What an uninstall removes: the interface's choice, one byte.
//
//   core->uninstall(qh_core::UninstallMode::KeepSettings);
//   qh_core::to_string(qh_core::UninstallMode::All) == "all"
#pragma once

#include <cstdint>
#include <string_view>

namespace qh_core {

enum class UninstallMode : std::uint8_t {
  KeepSettings = 0,  // the game data goes, the settings stay
  All = 1,           // everything goes
};

// "keep-settings" or "all".
[[nodiscard]] std::string_view to_string(UninstallMode mode) noexcept;

}  // namespace qh_core
