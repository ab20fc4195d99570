// Interaction-state styles.
#include "qh_gui/element_state.hpp"

namespace qh_gui {

Style element_style(const Element& e, const ElementState& state) {
  Style style = e.get_style();
  if (state.hovered && !state.disabled && e.hover_refinement()) e.hover_refinement()(style);
  if (state.focused && e.focus_refinement()) e.focus_refinement()(style);
  if (state.pressed && !state.disabled && e.active_refinement()) e.active_refinement()(style);
  if (state.disabled && e.disabled_refinement()) e.disabled_refinement()(style);
  return style;
}

bool is_inert(const LayoutResult& layout, std::size_t i) {
  for (int at = static_cast<int>(i); at >= 0; at = layout.boxes[static_cast<std::size_t>(at)].parent)
    if (layout.boxes[static_cast<std::size_t>(at)].element->is_disabled()) return true;
  return false;
}

}  // namespace qh_gui
