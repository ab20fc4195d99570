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
  // Whether box `i` is hovered; none: any box painted under `mouse` is. A
  // window gives its own hit test here, so that what an occluding element or a
  // modal layer covers shows no hover.
  std::function<bool(std::size_t box)> hovered{};
  float scale = 1;               // device pixels per logical pixel (SVG rasterising)
  // Whether box `i` of the layout is pressed (for pressed styles); none: nothing is.
  std::function<bool(std::size_t box)> pressed{};
};

// The shapes a box with `style` at `bounds` is painted with: its border box
// with its corner radii, and the padding box its children are clipped to when
// it clips (rounded as the border's inner edge); hit testing follows them.
[[nodiscard]] RoundedRect border_shape(const Style& style, const Bounds& bounds);
[[nodiscard]] RoundedRect clip_shape(const Style& style, const Bounds& bounds);
// The translate and scale (about the box's centre) it is painted with.
[[nodiscard]] Transform paint_transform(const Style& style, const Bounds& bounds);

// The boxes of `layout` in the order paint_layout paints them (the top layer
// last), as far as their plain styles tell.
[[nodiscard]] std::vector<std::size_t> paint_order(const LayoutResult& layout);

// Whether `p` is on box `i` as painted: within its rounded border box and the
// rounded clip of every clipping ancestor, each seen through the translate and
// scale of the elements around it (their plain styles'). The top layer is
// painted apart from its ancestors: those neither clip nor move it.
[[nodiscard]] bool painted_at(const LayoutResult& layout, std::size_t i, Point p);
// painted_at for every box at once, in one pass over the layout.
[[nodiscard]] std::vector<bool> painted_under(const LayoutResult& layout, Point p);

// Paints `layout` and returns the boxes in the order painted (the top layer
// last); hit testing walks it backwards.
std::vector<std::size_t> paint_layout(const LayoutResult& layout, Scene& scene, Window& window, ImageProvider* images,
                                      const PaintOptions& options);

}  // namespace qh_gui
