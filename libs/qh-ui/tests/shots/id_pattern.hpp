// The element-id patterns of the shots program's demo mode: '*' stands for
// any run of characters ("markdown#*/md-text#*"); without one, the id itself.
#pragma once

#include <string_view>

namespace qh_ui_shots {

[[nodiscard]] inline bool id_matches(std::string_view pattern, std::string_view id) {
  const auto star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == id;
  if (!id.starts_with(pattern.substr(0, star))) return false;
  const std::string_view rest = id.substr(star);
  for (std::size_t skip = 0; skip <= rest.size(); ++skip)
    if (id_matches(pattern.substr(star + 1), rest.substr(skip))) return true;
  return false;
}

}  // namespace qh_ui_shots
