// The style an element paints with in its interaction state: hovered,
// focused, pressed or disabled (the refinements given with hover_style,
// focus_style, active_style and disabled_style on the element).
//
//   div().id("play").bg(kGreen)
//       .hover_style([](Style& s) { s.background = kGreenLight; })
//       .active_style([](Style& s) { s.background = kGreenDark; })
//       .disabled(!ready).disabled_style([](Style& s) { s.opacity = 0.5f; s.cursor = Cursor::NotAllowed; });
#pragma once

#include <cstddef>

#include "qh_gui/element.hpp"
#include "qh_gui/layout.hpp"
#include "qh_gui/style.hpp"

namespace qh_gui {

struct ElementState {
  bool hovered = false;
  bool pressed = false;
  bool focused = false;
  bool disabled = false;  // the element or one of its ancestors
};

// The element's style with the refinements of `state` applied in the order
// hover, focus, pressed, then disabled; a disabled element shows neither
// its hover nor its pressed style.
[[nodiscard]] Style element_style(const Element& e, const ElementState& state);
// The same without a copy when no refinement applies: the element's own
// style, else `scratch` refined.
[[nodiscard]] const Style& element_style(const Element& e, const ElementState& state, Style& scratch);

// True when box `i` or one of its ancestors is disabled.
[[nodiscard]] bool is_inert(const LayoutResult& layout, std::size_t i);

}  // namespace qh_gui
