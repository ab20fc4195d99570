#include <qh_game/files.hpp>

#include <qh_platform/hw.hpp>

namespace qh_game::files {

std::optional<std::vector<std::string>> video_controller_names() {
  return qh_platform::hw::video_controller_names();
}

}  // namespace qh_game::files
