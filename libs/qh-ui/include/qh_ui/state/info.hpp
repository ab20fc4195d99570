// The launcher and game version lines of the main window's corner.
#pragma once

#include <optional>
#include <string>

#include <qh_gui/entity.hpp>
#include <qh_gui/task.hpp>

namespace qh_ui::state::info {

struct AppInfo {
  std::string launcher_version = "Launcher v1.0.0";
  std::optional<std::string> game_version = std::string("Fabric 1.21.8");

  // Sets the launcher line from the core's version at once; the returned task
  // sets the game line when the core knows the installed version.
  [[nodiscard]] qh_gui::Task<void> load(qh_gui::Context<AppInfo>& cx);
};

}  // namespace qh_ui::state::info
