// Input dispatch against the last frame: hit testing in paint order, capture
// and bubble phases, clicks, hover, wheel scrolling, cursors, drags, focus and
// the key path, tooltips.
#include <algorithm>

#include "qh_gui/element_state.hpp"
#include "qh_gui/paint.hpp"
#include "qh_gui/window.hpp"

namespace qh_gui {

namespace {

// Turns platform input into listener calls against the frame last drawn. dispatch_input opens one
// app update and picks a handler by event type. Pointer handlers ask hits for the boxes under a
// point, topmost first, while keys and text follow focus_path between the root and the focused
// box. What has to last from one frame to the next (hover, pressed and click sets, text hover) is
// kept as key strings, because a box index means something only within its own layout. Handlers
// ask for a repaint when only the painting changes, and for a refresh when the views must render
// again.
constexpr Duration kTooltipDelay = std::chrono::milliseconds(500);
// Offset for one line of wheel travel: a delta of 3 lines scrolls by 120, while a delta in any
// other unit is taken as it is.
constexpr float kLinePixels = 40;

// True when box `a` is `b` or one of its ancestors.
bool is_ancestor_or_self(const LayoutResult& layout, std::size_t a, std::size_t b) {
  // Signed, so that a root's negative parent ends the walk.
  for (int i = static_cast<int>(b); i >= 0; i = layout.boxes[static_cast<std::size_t>(i)].parent)
    if (static_cast<std::size_t>(i) == a) return true;
  return false;
}

// A mouse event's two phases over the boxes under the pointer (`hit`, topmost
// first): the `capture` listeners from the lowest box up, then the `bubble`
// ones from the topmost down, until a listener stops propagation. A box for
// which `also_takes(box)` holds takes part in the bubble phase even without
// listeners, and `after(box, cx)` runs after its listeners there.
template <class E, class Takes, class After>
void capture_then_bubble(Window& window, App& app, const LayoutResult& layout, const std::vector<std::size_t>& hit,
                         const E& e, std::vector<Listener<E>> Listeners::*capture,
                         std::vector<Listener<E>> Listeners::*bubble, Takes also_takes, After after) {
  // Shared by both phases: a stop during capture also cancels the whole bubble phase. It is read
  // once per box, after its listeners, so listeners on the same box cannot silence each other.
  bool stopped = false;
  for (auto it = hit.rbegin(); it != hit.rend() && !stopped; ++it) {
    const auto& ls = layout.boxes[*it].element->listeners().*capture;
    if (ls.empty()) continue;
    EventContext cx(window, app, layout.boxes[*it].bounds);
    for (const auto& l : ls) l(e, cx);
    stopped = cx.propagation_stopped();
  }
  for (std::size_t i : hit) {
    if (stopped) break;
    const LayoutBox& b = layout.boxes[i];
    const auto& ls = b.element->listeners().*bubble;
    if (ls.empty() && !also_takes(b)) continue;
    EventContext cx(window, app, b.bounds);
    for (const auto& l : ls) l(e, cx);
    // Runs even if a listener of this box has just stopped propagation, and can stop it itself
    // through the same cx.
    after(b, cx);
    stopped = cx.propagation_stopped();
  }
}

// `p` in the coordinates of the box's laid-out text (inside border and padding).
Point text_local(const LayoutBox& b, Point p) {
  // With a box at x 100, a left border of 1 and a left padding of 8, a pointer at x 120 is at 11
  // in the text. Points over the border or padding come out negative.
  const Style& st = b.element->get_style();
  return {p.x - b.bounds.x - st.border.left - st.padding.left, p.y - b.bounds.y - st.border.top - st.padding.top};
}

}  // namespace

// index_frame made the key: the element's own id, or else the parent's key, a slash and the
// position among its siblings. An element without an id therefore changes its key when a sibling
// is inserted before it.
std::string Window::key_of(const Frame& f, std::size_t i) { return f.keys[i]; }

// The frame caches the answer for one point with inert boxes included, and the filter works on a
// copy, so both kinds of call share it. Code that changes the layout or the paint order must reset
// last_hits, as find_modal and scrolled do.
std::vector<std::size_t> Window::hits(const Frame& f, Point p, bool with_inert) const {
  if (!f.last_hits || f.last_hits->at != p) {
    std::vector<std::size_t> out;
    // Once an occluding element is hit, or the modal layer is passed, only its
    // ancestors are hit beneath it.
    std::optional<std::size_t> blocker;
    const std::vector<bool> under = painted_under(f.layout, p);
    // The order is bottom first, so it is read from its end to meet the topmost box first.
    for (auto it = f.order.rbegin(); it != f.order.rend(); ++it) {
      const std::size_t i = *it;
      const bool hit = under[i];
      if (hit && (!blocker || is_ancestor_or_self(f.layout, i, *blocker))) out.push_back(i);
      // The first blocker stays. The walk still goes on to the bottom, because the blocker's
      // ancestors are painted beneath it and have to be collected.
      if (blocker) continue;
      // The modal box blocks even where the point misses it, so a press beside a dialog does not
      // reach the elements behind it, apart from the dialog's ancestors.
      if ((hit && f.layout.boxes[i].element->occludes()) || f.modal == i) blocker = i;
    }
    f.last_hits = Frame::Hits{p, std::move(out)};
  }
  std::vector<std::size_t> out = f.last_hits->boxes;
  // Dropped only after the blocking pass: an inert box that occludes still hides what lies beneath
  // it.
  if (!with_inert) std::erase_if(out, [&](std::size_t i) { return is_inert(f.layout, i); });
  return out;
}

// The capture phase reads the path forwards and the bubble phase backwards. Without a focus, or
// when the focused id is not in this frame, the path starts from box 0, so key listeners there
// still work.
std::vector<std::size_t> Window::focus_path(const Frame& f) const {
  std::vector<std::size_t> path;
  if (f.layout.boxes.empty()) return path;
  int at = 0;
  if (m_focused != 0) {
    for (std::size_t i = 0; i < f.layout.boxes.size(); ++i) {
      const auto& ft = f.layout.boxes[i].element->focus_target();
      if (ft && ft->id() == m_focused) {
        at = static_cast<int>(i);
        break;
      }
    }
  }
  // While a modal layer is up, keys go to it unless the focus is inside it.
  if (f.modal && !is_ancestor_or_self(f.layout, *f.modal, static_cast<std::size_t>(at))) at = static_cast<int>(*f.modal);
  for (int i = at; i >= 0; i = f.layout.boxes[static_cast<std::size_t>(i)].parent) path.push_back(static_cast<std::size_t>(i));
  std::reverse(path.begin(), path.end());  // root first
  return path;
}

// Steps through the focus targets in layout order and wraps at both ends. Targets outside the
// modal layer and inert ones are left out. If the focused element is not among the rest, Tab
// begins at the first and Shift+Tab at the last.
void Window::traverse_focus(const Frame& f, bool backwards) {
  std::vector<std::uint64_t> targets;
  std::optional<std::size_t> current;
  for (std::size_t i = 0; i < f.layout.boxes.size(); ++i) {
    const auto& target = f.layout.boxes[i].element->focus_target();
    if (!target || (f.modal && !is_ancestor_or_self(f.layout, *f.modal, i)) || is_inert(f.layout, i)) continue;
    // The size before the push is the index this target is about to get.
    if (target->id() == m_focused) current = targets.size();
    targets.push_back(target->id());
  }
  if (targets.empty()) return;
  const std::size_t n = targets.size();
  std::size_t next = 0;
  // With three targets, forwards from 2 gives (2 + 1) % 3 = 0 and backwards from 0 gives (0 + 3 -
  // 1) % 3 = 2. Adding n first keeps the unsigned value from going below zero.
  if (current) next = backwards ? (*current + n - 1) % n : (*current + 1) % n;
  else if (backwards) next = n - 1;
  set_focus_id(targets[next]);
}

void Window::dispatch_input(const InputEvent& event) {
  // The handlers dereference m_frame without a check and rely on this one.
  if (!m_frame) return;
  m_app.begin_update();
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, MouseMoveEvent>) on_mouse_move(e);
        else if constexpr (std::is_same_v<E, MouseDownEvent>) on_mouse_down(e);
        else if constexpr (std::is_same_v<E, MouseUpEvent>) on_mouse_up(e);
        else if constexpr (std::is_same_v<E, MouseExitEvent>) on_mouse_exit();
        else if constexpr (std::is_same_v<E, WheelEvent>) on_wheel(e);
        else if constexpr (std::is_same_v<E, KeyDownEvent>) {
          m_key_modifiers = e.modifiers;
          on_key_down(e);
        } else if constexpr (std::is_same_v<E, KeyUpEvent>) {
          m_key_modifiers = e.modifiers;
        } else if constexpr (std::is_same_v<E, TextInputEvent>) {
          // The event is const, so a copy takes on the modifiers of the last key event. Flags are
          // only added: one that the text event already carries stays set.
          TextInputEvent t = e;
          t.modifiers.shift = t.modifiers.shift || m_key_modifiers.shift;
          t.modifiers.control = t.modifiers.control || m_key_modifiers.control;
          t.modifiers.alt = t.modifiers.alt || m_key_modifiers.alt;
          t.modifiers.super = t.modifiers.super || m_key_modifiers.super;
          to_focus_path(t);
        } else {
          // What remains goes to the text_editing listeners.
          to_focus_path(e);
        }
      },
      event);
  m_app.end_update();
}

void Window::on_mouse_move(const MouseMoveEvent& e) {
  // Keeps this frame alive to the end of the handler: a listener may lead to m_frame being
  // replaced, and the indices and references below belong to this one.
  auto f = m_frame;
  m_mouse = e.position;
  // Overrides the set that presses and releases have built up with the buttons the event itself
  // reports.
  m_pressed = e.pressed;
  // Window-level listeners (drags) hear every move, inside the window or not.
  for (std::size_t i : f->order) {
    for (const auto& l : f->layout.boxes[i].element->listeners().window_mouse_move) {
      EventContext cx(*this, m_app, f->layout.boxes[i].bounds);
      l(e, cx);
    }
  }
  const auto hit = hits(*f, e.position);
  for (std::size_t i : hit) {
    const auto& ls = f->layout.boxes[i].element->listeners().mouse_move;
    if (ls.empty()) continue;
    EventContext cx(*this, m_app, f->layout.boxes[i].bounds);
    for (const auto& l : ls) l(e, cx);
    // Ends only the move listeners. Hover, cursor and tooltip below still follow the pointer.
    if (cx.propagation_stopped()) break;
  }
  update_hover(f);
  update_text_hover(*f, hit);
  const auto under = hits(*f, e.position, true);  // disabled elements keep their cursor and tooltip
  update_cursor(*f, under);
  update_tooltip(f, under);
}

// The topmost box with a cursor of its own decides, and the arrow is the fallback. The platform is
// called only on a change, since this runs for every move.
void Window::update_cursor(const Frame& f, const std::vector<std::size_t>& hit) {
  Cursor c = Cursor::Arrow;
  for (std::size_t i : hit) {
    if (auto cur = f.layout.boxes[i].element->get_style().cursor) {
      c = *cur;
      break;
    }
  }
  if (c != m_cursor) {
    m_cursor = c;
    m_platform->set_cursor(c);
  }
}

// After a new frame or a scroll, other elements may lie under a pointer that did not move. Hover
// and cursor are worked out again, but move listeners are not called and the tooltip is left
// alone.
void Window::pointer_over_new_frame() {
  if (!m_mouse || !m_frame) return;
  update_hover(m_frame);
  update_text_hover(*m_frame, hits(*m_frame, *m_mouse));
  update_cursor(*m_frame, hits(*m_frame, *m_mouse, true));
}

// Reports the text index under the pointer, and only when it changes: going from 4 to 5 calls with
// 5, staying on 5 calls nothing, and leaving the text calls with nullopt.
void Window::update_text_hover(const Frame& f, const std::vector<std::size_t>& hit) {
  std::map<std::string, std::size_t> now;
  for (std::size_t i : hit) {
    const LayoutBox& b = f.layout.boxes[i];
    if (!b.element->m_text_hover || !b.text || !m_mouse) continue;
    const Style& st = b.element->get_style();
    const Point local{m_mouse->x - b.bounds.x - st.border.left - st.padding.left,
                      m_mouse->y - b.bounds.y - st.border.top - st.padding.top};
    if (auto index = b.text->index_at(local)) now.emplace(key_of(f, i), *index);
  }
  if (now.empty() && m_text_hover.empty()) return;
  // Goes over all boxes, not just the hit ones, because text the pointer has left is no longer in
  // the hit list and still has to hear nullopt.
  for (std::size_t i = 0; i < f.layout.boxes.size(); ++i) {
    const LayoutBox& b = f.layout.boxes[i];
    if (!b.element->m_text_hover) continue;
    const std::string key = key_of(f, i);
    const auto was = m_text_hover.find(key);
    const auto is = now.find(key);
    const std::optional<std::size_t> before = was == m_text_hover.end() ? std::nullopt : std::optional(was->second);
    const std::optional<std::size_t> after = is == now.end() ? std::nullopt : std::optional(is->second);
    if (before == after) continue;
    EventContext cx(*this, m_app, b.bounds);
    b.element->m_text_hover(after, cx);
  }
  m_text_hover = std::move(now);
}

// Sends the bounds of the frame's drag_boxes to the platform when they differ from the last ones
// sent. Needed after a layout and after a scroll, as both can move them.
void Window::update_drag_regions(const Frame& f) {
  std::vector<Bounds> regions;
  for (std::size_t i : f.drag_boxes) regions.push_back(f.layout.boxes[i].bounds);
  if (regions == m_drag_regions) return;
  m_drag_regions = regions;
  m_platform->set_drag_regions(std::move(regions));
}

// Compares the keys under the pointer with those of the last call. Listeners of boxes that were
// left hear false first, then those of newly entered boxes hear true. Inert boxes count as not
// hovered.
void Window::update_hover(const std::shared_ptr<Frame>& f) {
  std::set<std::string> now;
  bool hover_styles = false;
  std::vector<std::size_t> entered;
  if (m_mouse) {
    for (std::size_t i : hits(*f, *m_mouse)) {
      const Element& el = *f->layout.boxes[i].element;
      // Boxes without hover listeners or a hover style are not tracked at all.
      if (el.listeners().hover.empty() && !el.hover_refinement()) continue;
      const std::string key = key_of(*f, i);
      now.insert(key);
      if (!m_hovered.contains(key)) {
        entered.push_back(i);
        hover_styles |= static_cast<bool>(el.hover_refinement());
      }
    }
  }
  // A hovered element that is gone from the frame matches no box here and gets no call.
  for (const std::string& key : m_hovered) {
    if (now.contains(key)) continue;
    for (std::size_t i = 0; i < f->layout.boxes.size(); ++i) {
      if (key_of(*f, i) != key) continue;
      const Element& el = *f->layout.boxes[i].element;
      hover_styles |= static_cast<bool>(el.hover_refinement());
      EventContext cx(*this, m_app, f->layout.boxes[i].bounds);
      for (const auto& l : el.listeners().hover) l(false, cx);
      break;
    }
  }
  // Stored before the enter listeners run: if one of them scrolls and brings the code back here,
  // the same entry is not announced twice.
  m_hovered = std::move(now);
  for (std::size_t i : entered) {
    EventContext cx(*this, m_app, f->layout.boxes[i].bounds);
    for (const auto& l : f->layout.boxes[i].element->listeners().hover) l(true, cx);
  }
  if (hover_styles) repaint();
}

// A tooltip is absent, waiting (timer set, shown false) or shown. Each move restarts the wait, so
// moves at 0 and 300 ms show it at 800 ms. A held button removes it.
void Window::update_tooltip(const std::shared_ptr<Frame>& f, const std::vector<std::size_t>& hit) {
  std::optional<std::size_t> target;
  for (std::size_t i : hit) {
    if (f->layout.boxes[i].element->tooltip_builder()) {
      target = i;
      break;
    }
  }
  // Read before m_tooltip is reset: only a tooltip already drawn needs a refresh to go away.
  const bool was_shown = m_tooltip && m_tooltip->shown;
  if (m_tooltip_timer) {
    m_app.executor().cancel_timer(*m_tooltip_timer);
    m_tooltip_timer.reset();
  }
  if (!target || m_pressed != 0) {
    m_tooltip.reset();
    if (was_shown) refresh();
    return;
  }
  const std::string key = key_of(*f, *target);
  if (was_shown && m_tooltip->key == key) return;  // stays while the pointer stays on its element
  if (was_shown) refresh();
  // m_mouse holds a value here, as on_mouse_move stores it before calling. The builder is kept
  // with the tooltip and run by draw_if_needed once shown is true.
  m_tooltip = Tooltip{key, f->layout.boxes[*target].element->tooltip_builder(), *m_mouse, false};
  // Shown once the pointer rests for the delay.
  m_tooltip_timer = m_app.executor().add_timer(m_app.now() + kTooltipDelay, [this] {
    m_tooltip_timer.reset();
    if (m_tooltip) {
      m_tooltip->shown = true;
      refresh();
    }
  });
}

// Focus moves before the listeners run, so a listener that calls focus or blur has the last word.
void Window::on_mouse_down(const MouseDownEvent& e) {
  auto f = m_frame;
  m_mouse = e.position;
  m_pressed = static_cast<MouseButtons>(m_pressed | button_bit(e.button));
  // Taken with the first button and given back when the last one goes up, so a second button does
  // not ask the platform again.
  if (!m_captured) {
    m_captured = true;
    m_platform->set_mouse_capture(true);
  }
  if (m_tooltip) {
    if (m_tooltip->shown) refresh();
    m_tooltip.reset();
  }
  const auto hit = hits(*f, e.position);
  // Focus goes to the topmost focus target under the pointer.
  std::uint64_t focus_to = 0;
  for (std::size_t i : hit) {
    if (const auto& ft = f->layout.boxes[i].element->focus_target()) {
      focus_to = ft->id();
      break;
    }
  }
  // Still 0 when no focus target was hit: pressing elsewhere clears the focus.
  set_focus_id(focus_to);
  if (e.button == MouseButton::Left) {
    // Kept as keys because a new frame may be drawn between press and release, and on_mouse_up
    // then compares against that one.
    m_click_keys.clear();
    m_active_keys.clear();
    for (std::size_t i : hit) {
      const Element& el = *f->layout.boxes[i].element;
      if (!el.listeners().click.empty()) m_click_keys.insert(key_of(*f, i));
      if (el.active_refinement()) m_active_keys.insert(key_of(*f, i));
    }
    if (!m_active_keys.empty()) repaint();  // pressed styles only paint differently
  }
  // Interactive text hears where it was pressed, after the box's listeners.
  capture_then_bubble(
      *this, m_app, f->layout, hit, e, &Listeners::capture_mouse_down, &Listeners::mouse_down,
      [](const LayoutBox& b) { return static_cast<bool>(b.element->m_text_click); },
      [&e](const LayoutBox& b, EventContext& cx) {
        const Element& el = *b.element;
        // Checked again, since a box with ordinary mouse_down listeners gets here too.
        if (!el.m_text_click || !b.text) return;
        if (auto index = b.text->index_at(text_local(b, e.position))) el.m_text_click(*index, e, cx);
      });
}

// Calls the mouse-up listeners, then the window-level ones, then the click. Stopping propagation
// of the release prevents neither of the other two.
void Window::on_mouse_up(const MouseUpEvent& e) {
  auto f = m_frame;
  m_mouse = e.position;
  m_pressed = static_cast<MouseButtons>(m_pressed & ~button_bit(e.button));
  // With two buttons held, letting one go keeps the capture until the other follows.
  if (m_pressed == 0 && m_captured) {
    m_captured = false;
    m_platform->set_mouse_capture(false);
  }
  const auto hit = hits(*f, e.position);
  // Interactive text hears where it was released, after the box's listeners.
  capture_then_bubble(
      *this, m_app, f->layout, hit, e, &Listeners::capture_mouse_up, &Listeners::mouse_up,
      [](const LayoutBox& b) { return static_cast<bool>(b.element->m_text_release); },
      [&e](const LayoutBox& b, EventContext& cx) {
        const Element& el = *b.element;
        if (!el.m_text_release || !b.text) return;
        if (auto index = b.text->index_at(text_local(b, e.position))) el.m_text_release(*index, e, cx);
      });
  // Every box is asked, hit or not, so a drag hears its end wherever the button is released.
  for (std::size_t i : f->order) {
    for (const auto& l : f->layout.boxes[i].element->listeners().window_mouse_up) {
      EventContext cx(*this, m_app, f->layout.boxes[i].bounds);
      l(e, cx);
    }
  }
  if (e.button != MouseButton::Left) return;
  if (!m_active_keys.empty()) {
    m_active_keys.clear();
    repaint();
  }
  // A click: pressed and released on the same element.
  auto pressed = std::exchange(m_click_keys, {});
  for (std::size_t i : hit) {
    const auto& ls = f->layout.boxes[i].element->listeners().click;
    // Pressed on one button and released on another in the same panel, neither button is clicked,
    // but a click listener on the panel is called: the panel was under both.
    if (ls.empty() || !pressed.contains(key_of(*f, i))) continue;
    EventContext cx(*this, m_app, f->layout.boxes[i].bounds);
    for (const auto& l : ls) l(e, cx);
    if (cx.propagation_stopped()) break;
  }
}

void Window::on_mouse_exit() {
  // Cleared first, so that update_hover finds nothing under the pointer and sends false to what
  // was hovered. The empty hit list below does the same for text.
  m_mouse.reset();
  if (m_tooltip_timer) {
    m_app.executor().cancel_timer(*m_tooltip_timer);
    m_tooltip_timer.reset();
  }
  if (m_tooltip && m_tooltip->shown) refresh();
  m_tooltip.reset();
  update_hover(m_frame);
  update_text_hover(*m_frame, {});
}

// Works outwards from the topmost box. At each one the wheel listeners come before its own
// scrolling and can prevent it by stopping propagation.
void Window::on_wheel(const WheelEvent& e) {
  auto f = m_frame;
  for (std::size_t i : hits(*f, e.position)) {
    const Element& el = *f->layout.boxes[i].element;
    if (!el.listeners().wheel.empty()) {
      EventContext cx(*this, m_app, f->layout.boxes[i].bounds);
      for (const auto& l : el.listeners().wheel) l(e, cx);
      if (cx.propagation_stopped()) return;
    }
    const auto& handle = el.scroll_handle();
    if (!handle) continue;
    const float k = e.unit == ScrollUnit::Line ? kLinePixels : 1.0f;
    const Point before = handle->offset();
    handle->set_offset({before.x + e.delta.x * k, before.y + e.delta.y * k});
    // The offset is read back because the handle may not take all of the delta. If it did not move
    // at all, the next container outwards gets its turn.
    if (handle->offset() != before) {
      scrolled(i, {handle->offset().x - before.x, handle->offset().y - before.y});
      return;  // the innermost container that can move takes the wheel
    }
  }
}

void Window::scrolled(std::size_t container, Point by) {
  if (m_dirty || !m_frame) {
    refresh();  // the views render anyway: the layout takes the new offset
    return;
  }
  // Only the offset changed: the kept layout moves and is painted again.
  scroll_laid_out(m_frame->layout, container, by);
  // The pointer is still at the cached point, so without this the hit test below would return
  // boxes from before the move.
  m_frame->last_hits.reset();
  update_drag_regions(*m_frame);
  repaint();
  pointer_over_new_frame();
}

// Capture runs from the root to the focused box, bubble runs back. A stop in either phase returns,
// which also keeps Tab from moving the focus.
void Window::on_key_down(const KeyDownEvent& event) {
  std::optional<KeyDownEvent> renamed;
  if (shortcut_key(event) != event.key) {
    renamed = event;
    renamed->key = event.code;
  }
  // Refers to the event itself or to the changed copy, which lives in the optional until the
  // method returns.
  const KeyDownEvent& e = renamed ? *renamed : event;
  auto f = m_frame;
  // Worked out once: a listener that moves the focus does not redirect the key press in progress.
  const auto path = focus_path(*f);
  for (std::size_t i : path) {
    const auto& ls = f->layout.boxes[i].element->listeners().capture_key_down;
    if (ls.empty() || is_inert(f->layout, i)) continue;
    EventContext cx(*this, m_app, f->layout.boxes[i].bounds);
    for (const auto& l : ls) l(e, cx);
    if (cx.propagation_stopped()) return;
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const auto& ls = f->layout.boxes[*it].element->listeners().key_down;
    if (ls.empty() || is_inert(f->layout, *it)) continue;
    EventContext cx(*this, m_app, f->layout.boxes[*it].bounds);
    for (const auto& l : ls) l(e, cx);
    if (cx.propagation_stopped()) return;
  }
  // Tab that no listener kept moves the focus.
  if (e.key == "tab" && !e.modifiers.control && !e.modifiers.alt) traverse_focus(*f, e.modifiers.shift);
}

template <class E>
void Window::to_focus_path(const E& e) {
  auto f = m_frame;
  const auto path = focus_path(*f);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (is_inert(f->layout, *it)) continue;
    const Listeners& ls = f->layout.boxes[*it].element->listeners();
    EventContext cx(*this, m_app, f->layout.boxes[*it].bounds);
    if constexpr (std::is_same_v<E, TextInputEvent>) {
      for (const auto& l : ls.text_input) l(e, cx);
    } else {
      for (const auto& l : ls.text_editing) l(e, cx);
    }
    if (cx.propagation_stopped()) return;
  }
}

void Window::focus(const FocusHandle& handle) {
  m_app.begin_update();
  set_focus_id(handle.id());
  m_app.end_update();
}

void Window::blur() {
  m_app.begin_update();
  set_focus_id(0);
  m_app.end_update();
}

// m_focused changes before any listener runs, so a listener asking for the same id returns at
// once. Listeners are called in layout order: if the new target comes before the old one, its
// focus listeners run ahead of the blur ones.
void Window::set_focus_id(std::uint64_t id) {
  if (id == m_focused) return;
  const std::uint64_t old = std::exchange(m_focused, id);
  refresh();
  // Without a frame the id is only recorded, with no listener or platform call.
  if (!m_frame) return;
  auto f = m_frame;
  bool text_input = false;
  Bounds area{};
  for (std::size_t i = 0; i < f->layout.boxes.size(); ++i) {
    const LayoutBox& b = f->layout.boxes[i];
    const auto& ft = b.element->focus_target();
    if (!ft) continue;
    EventContext cx(*this, m_app, b.bounds);
    if (ft->id() == old && old != 0)
      for (const auto& l : b.element->listeners().blur) l(cx);
    if (ft->id() == id && id != 0) {
      for (const auto& l : b.element->listeners().focus) l(cx);
      // Having text_input listeners is what marks an element as taking text. Its whole bounds
      // serve as the area until set_text_input_area gives another.
      if (!b.element->listeners().text_input.empty()) {
        text_input = true;
        area = b.bounds;
      }
    }
  }
  m_text_input = text_input;
  m_text_input_area = area;
  m_platform->set_text_input(text_input, area);
}

// Does nothing unless the focused element takes text, and passes on only a changed area.
void Window::set_text_input_area(Bounds area) {
  if (!m_text_input || area == m_text_input_area) return;
  m_text_input_area = area;
  m_platform->set_text_input(true, area);
}

}  // namespace qh_gui
