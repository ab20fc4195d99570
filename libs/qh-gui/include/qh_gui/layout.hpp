// Flexbox layout of an element tree: where each element goes, in window
// coordinates, scroll offsets applied.
//
//   qh_gui::LayoutResult r = qh_gui::compute_layout(root, {800, 600}, text_engine);
//   r.bounds_of("sidebar");   // std::optional<Bounds>
//
// The subset of CSS flexbox it follows (and what the tests compare against a
// browser): row and column; grow, shrink, basis (flex 1 = 1 1 0%); gaps per
// axis; wrap (lines stretched to fill a definite cross size); align-items,
// align-self and justify-content start, center, end, space-between,
// stretch; absolute position against the parent's padding box with px or %
// insets (an absolute box without insets sits at the content box's start);
// relative offsets; px, % and auto sizes with min and max; the automatic
// minimum size of flex items (min-content, capped by a definite size) unless
// min 0 is set or the item scrolls or clips; margins including negative and
// auto; padding and borders per side; overflow hidden or scroll.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "qh_gui/element.hpp"
#include "qh_gui/text.hpp"

namespace qh_gui {

struct LayoutBox {
  const Element* element = nullptr;
  int parent = -1;            // index in LayoutResult::boxes
  Bounds bounds;              // border box, window coordinates
  std::optional<Bounds> clip; // the ancestors' overflow clips in force
  TextStyle text_style;       // inherited text style in force
  std::optional<TextLayout> text;  // laid out text of text elements
};

struct LayoutResult {
  std::vector<LayoutBox> boxes;  // pre-order: parents before their children

  [[nodiscard]] std::optional<Bounds> bounds_of(std::string_view id) const;
  [[nodiscard]] const LayoutBox* find(std::string_view id) const;
};

// `text` may be null: text then takes no room. The result points into
// `root`: keep the tree alive (and unchanged) while using it.
[[nodiscard]] LayoutResult compute_layout(const Element& root, Size viewport, TextEngine* text,
                                          const TextStyle& base_text = {});

}  // namespace qh_gui
