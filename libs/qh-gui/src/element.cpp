// Element constructors and scroll handles.
#include "qh_gui/element.hpp"

#include <algorithm>
#include <cmath>


namespace qh_gui {

// Builds elements by kind, each constructor moving its content into the fields that belong to that
// kind, and moves the scroll position kept in a ScrollHandle. The handle's methods are const
// because they change the state it points to, not the handle. Scrolling to a child goes through
// the same clamping as setting an offset directly.
Element div() { return Element(ElementKind::Box); }

Element text(std::string s) {
  Element e(ElementKind::Text);
  e.text_content = std::move(s);
  return e;
}

Element styled_text(std::string s, std::vector<TextRun> runs) {
  Element e = text(std::move(s));
  e.runs = std::move(runs);
  return e;
}

Element img(std::string path) {
  Element e(ElementKind::Image);
  e.source_path = std::move(path);
  return e;
}

Element img(std::shared_ptr<const RenderImage> image) {
  Element e(ElementKind::Image);
  e.source_image = std::move(image);
  return e;
}

Element svg(std::string path) {
  Element e(ElementKind::Svg);
  e.source_path = std::move(path);
  return e;
}

Element canvas(std::function<std::any(Bounds, Window&)> prepaint, std::function<void(Bounds, std::any&, Scene&)> paint) {
  Element e(ElementKind::Canvas);
  e.canvas_prepaint = std::move(prepaint);
  e.canvas_paint = std::move(paint);
  return e;
}

Element custom(std::shared_ptr<CustomElement> element) {
  Element e(ElementKind::Custom);
  e.custom = std::move(element);
  return e;
}

Element scroll_col(ScrollHandle handle) {
  // Clips what overflows, scrolls it vertically, and ties the position to the caller's handle.
  return div().flex_col().overflow_hidden().overflow_y_scroll().track_scroll(std::move(handle));
}

Element deferred(Element e) {
  e.m_deferred = true;
  return e;
}

void ScrollHandle::set_offset(Point p) const {
  State& s = *m_state;
  s.offset = {std::max(0.0f, p.x), std::max(0.0f, p.y)};
  // While the viewport has no size, max_offset is not applied, so an offset set that early is kept
  // as asked, apart from the lower limit of 0.
  if (s.viewport.width > 0 || s.viewport.height > 0) {
    s.offset.x = std::min(s.offset.x, s.max_offset.x);
    s.offset.y = std::min(s.offset.y, s.max_offset.y);
  }
}

std::optional<Bounds> ScrollHandle::child_bounds(std::size_t i) const {
  if (i >= m_state->children.size()) return std::nullopt;
  return m_state->children[i];
}

// Moves by the least that brings the child into view and leaves an axis alone where it already
// fits. With offset 0 and a viewport 100 high, a child at y 150 of height 30 gives 150 + 30 - 100
// = 80. An index with no child does nothing.
void ScrollHandle::scroll_to_child(std::size_t i) const {
  auto b = child_bounds(i);
  if (!b) return;
  Point o = offset();
  const Bounds v = m_state->viewport;
  if (b->y < o.y) o.y = b->y;
  else if (b->y + b->height > o.y + v.height) o.y = b->y + b->height - v.height;
  if (b->x < o.x) o.x = b->x;
  else if (b->x + b->width > o.x + v.width) o.x = b->x + b->width - v.width;
  set_offset(o);
}

}  // namespace qh_gui
