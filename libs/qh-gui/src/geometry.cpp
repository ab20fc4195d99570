// Geometry helpers.
#include "qh_gui/geometry.hpp"

#include <cmath>

namespace qh_gui {

Bounds Bounds::centered_in(const Bounds& outer, Size size) {
  return Bounds{outer.x + std::floor((outer.width - size.width) / 2),
                outer.y + std::floor((outer.height - size.height) / 2), size.width, size.height};
}

}  // namespace qh_gui
