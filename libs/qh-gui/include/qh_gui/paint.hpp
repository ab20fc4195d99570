// Painting a laid-out element tree into a scene (the window does this each
// frame; tests of custom drawing may call it directly).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "qh_gui/layout.hpp"
#include "qh_gui/scene.hpp"
#include "qh_gui/services.hpp"

namespace qh_gui {

struct PaintOptions {
  std::optional<Point> mouse{};  // for hover styles
  float scale = 1;               // device pixels per logical pixel (SVG rasterising)
  // Whether box `i` of the layout is pressed (for pressed styles); none: nothing is.
  std::function<bool(std::size_t box)> pressed{};
};

// Paints `layout` and returns the boxes in the order painted (the top layer
// last); hit testing walks it backwards.
std::vector<std::size_t> paint_layout(const LayoutResult& layout, Scene& scene, Window& window, ImageProvider* images,
                                      const PaintOptions& options);

}  // namespace qh_gui
