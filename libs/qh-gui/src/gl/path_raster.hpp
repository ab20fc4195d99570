// Anti-aliased coverage of filled paths on the CPU: sixteen sample rows per
// pixel row, exact horizontal coverage, non-zero or even-odd winding.
#pragma once

#include <cstdint>
#include <vector>

#include "qh_gui/scene.hpp"

namespace qh_gui::detail {

struct CoverageMask {
  int x = 0;  // device pixels
  int y = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// `contours` in device pixels; the mask covers their bounds within `limit`.
[[nodiscard]] CoverageMask rasterize_path(const std::vector<std::vector<Point>>& contours, FillRule rule,
                                          const Bounds& limit);

}  // namespace qh_gui::detail
