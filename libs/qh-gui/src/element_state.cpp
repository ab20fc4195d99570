// Interaction-state styles.
#include "qh_gui/element_state.hpp"

namespace qh_gui {

// Resolves an element's style for its current interaction state. Without a refinement to apply it
// returns the element's own style uncopied, and otherwise a refined copy in scratch, so the result
// lives only as long as the element and scratch do. Refinements run in a fixed order, and a later
// one overrides an earlier one.
const Style& element_style(const Element& e, const ElementState& state, Style& scratch) {
  // Being disabled suppresses hover and press, but not focus.
  const bool hover = state.hovered && !state.disabled && e.hover_refinement();
  const bool focus = state.focused && e.focus_refinement();
  const bool press = state.pressed && !state.disabled && e.active_refinement();
  const bool disabled = state.disabled && e.disabled_refinement();
  if (!hover && !focus && !press && !disabled) return e.get_style();
  scratch = e.get_style();
  if (hover) e.hover_refinement()(scratch);
  if (focus) e.focus_refinement()(scratch);
  if (press) e.active_refinement()(scratch);
  if (disabled) e.disabled_refinement()(scratch);
  return scratch;
}

Style element_style(const Element& e, const ElementState& state) {
  Style scratch;
  return element_style(e, state, scratch);
}

bool is_inert(const LayoutResult& layout, std::size_t i) {
  // Climbs from the box through its parents, as a disabled ancestor makes it inert too; a negative
  // parent ends the walk.
  for (int at = static_cast<int>(i); at >= 0; at = layout.boxes[static_cast<std::size_t>(at)].parent)
    if (layout.boxes[static_cast<std::size_t>(at)].element->is_disabled()) return true;
  return false;
}

}  // namespace qh_gui
