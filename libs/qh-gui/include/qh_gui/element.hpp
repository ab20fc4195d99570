// The element tree a view renders each frame: boxes laid out by our flexbox,
// text, images, SVG icons, canvases, custom elements, scroll containers, a
// deferred top layer and the text input (text_input.hpp).
//
//   using namespace qh_gui;
//   Element panel = div().id("panel").flex_col().gap(8).p(16).bg({0.1f, 0.1f, 0.1f, 1}).rounded(12)
//       .child(text("Привет").text_size(20).text_color({1, 1, 1, 1}))
//       .child(div().id("play").w(px(120)).h(px(40)).cursor(Cursor::PointingHand)
//                  .on_click([](const MouseUpEvent&, EventContext& cx) { ... }))
//       .child(img("images/banner.png").size(px(300), px(120)).fit(ObjectFit::Cover).rounded(8))
//       .child(svg("icons/close.svg").size(px(16), px(16)).tint({1, 1, 1, 1}));
//
// Builder methods work on temporaries and named elements alike. Sizes are
// border-box; a percentage resolves against the parent's content box (for
// absolute children: its padding box). Text style is inherited.
//
// Input listeners see events in the window's coordinates. Mouse listeners run
// for every element under the pointer that has one: capture listeners from the
// bottom element up, then the others from the top element down, until one
// stops propagation. Key listeners run from the root to the focused element
// (capture) and back (bubble). Elements without listeners let the pointer
// through.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qh_gui/geometry.hpp"
#include "qh_gui/input.hpp"
#include "qh_gui/scene.hpp"
#include "qh_gui/style.hpp"
#include "qh_gui/text.hpp"

namespace qh_gui {

class App;
class Window;
class Element;

using ElementId = std::string;

// Given to listeners: the element's bounds, the window, and propagation.
class EventContext {
 public:
  EventContext(Window& window, App& app, Bounds bounds) : m_window(window), m_app(app), m_bounds(bounds) {}
  [[nodiscard]] Window& window() { return m_window; }
  [[nodiscard]] App& app() { return m_app; }
  // The listening element's bounds (window coordinates).
  [[nodiscard]] Bounds bounds() const { return m_bounds; }
  void stop_propagation() { m_stopped = true; }
  [[nodiscard]] bool propagation_stopped() const { return m_stopped; }
  void set_bounds(Bounds b) { m_bounds = b; }

 private:
  Window& m_window;
  App& m_app;
  Bounds m_bounds;
  bool m_stopped = false;
};

template <class E>
using Listener = std::function<void(const E&, EventContext&)>;

// Names a focus target; made by Window::focus_handle(). Copies name the same target.
class FocusHandle {
 public:
  FocusHandle() = default;
  [[nodiscard]] std::uint64_t id() const { return m_id; }
  [[nodiscard]] bool valid() const { return m_id != 0; }
  friend bool operator==(const FocusHandle&, const FocusHandle&) = default;

 private:
  friend class Window;
  explicit FocusHandle(std::uint64_t id) : m_id(id) {}
  std::uint64_t m_id = 0;
};

// Shared with a scroll container: its offset, how far it scrolls, and where
// its children were laid out in the last frame.
class ScrollHandle {
 public:
  ScrollHandle() : m_state(std::make_shared<State>()) {}

  // How far the content is scrolled (positive: towards its end).
  [[nodiscard]] Point offset() const { return m_state->offset; }
  // Clamped to 0..max_offset() once the container was laid out.
  void set_offset(Point p) const;
  [[nodiscard]] Point max_offset() const { return m_state->max_offset; }
  [[nodiscard]] Bounds viewport() const { return m_state->viewport; }
  [[nodiscard]] std::size_t child_count() const { return m_state->children.size(); }
  // Bounds of child `i` relative to the container's padding box, unscrolled.
  [[nodiscard]] std::optional<Bounds> child_bounds(std::size_t i) const;
  // Scrolls just enough for child `i` to be visible.
  void scroll_to_child(std::size_t i) const;

  struct State {
    Point offset{};
    Point max_offset{};
    Bounds viewport{};
    std::vector<Bounds> children;
  };
  [[nodiscard]] State& state() const { return *m_state; }

 private:
  std::shared_ptr<State> m_state;
};

enum class ObjectFit : std::uint8_t { Contain, Cover, Fill };

// What a custom element reports for layout.
struct IntrinsicSize {
  float min_content_width = 0;
  float max_content_width = 0;
  // The height at a given width; none keeps 0.
  std::function<float(float width)> height_for_width{};
};

// An element that draws itself.
class CustomElement {
 public:
  virtual ~CustomElement() = default;
  [[nodiscard]] virtual IntrinsicSize request_layout(const TextStyle& style) = 0;
  // After layout, before any painting: may read the window (and keep state).
  virtual void prepaint(Bounds bounds, Window& window) { (void)bounds, (void)window; }
  virtual void paint(Bounds bounds, Scene& scene, Window& window) = 0;
};

// Listeners of one element.
struct Listeners {
  std::vector<Listener<MouseDownEvent>> mouse_down;
  std::vector<Listener<MouseDownEvent>> capture_mouse_down;
  std::vector<Listener<MouseUpEvent>> mouse_up;
  std::vector<Listener<MouseUpEvent>> capture_mouse_up;
  std::vector<Listener<MouseUpEvent>> click;
  std::vector<Listener<MouseMoveEvent>> mouse_move;
  std::vector<Listener<MouseMoveEvent>> window_mouse_move;
  std::vector<Listener<MouseUpEvent>> window_mouse_up;
  std::vector<Listener<WheelEvent>> wheel;
  std::vector<std::function<void(bool hovered, EventContext&)>> hover;
  std::vector<Listener<KeyDownEvent>> key_down;
  std::vector<Listener<KeyDownEvent>> capture_key_down;
  std::vector<Listener<TextInputEvent>> text_input;
  std::vector<Listener<TextEditingEvent>> text_editing;
  std::vector<std::function<void(EventContext&)>> focus;
  std::vector<std::function<void(EventContext&)>> blur;

  [[nodiscard]] bool takes_pointer() const {
    return !mouse_down.empty() || !capture_mouse_down.empty() || !mouse_up.empty() || !capture_mouse_up.empty() ||
           !click.empty() || !mouse_move.empty() || !wheel.empty() || !hover.empty();
  }
};

enum class ElementKind : std::uint8_t { Box, Text, Image, Svg, Canvas, Custom };

class Element {
 public:
  Element() = default;
  explicit Element(ElementKind kind) : m_kind(kind) {}

#define QH_GUI_BUILDER(NAME, PARAMS, ...) \
  Element& NAME PARAMS& {                 \
    __VA_ARGS__;                          \
    return *this;                         \
  }                                       \
  Element&& NAME PARAMS&& {               \
    __VA_ARGS__;                          \
    return std::move(*this);              \
  }

  QH_GUI_BUILDER(id, (ElementId v), m_id = std::move(v))
  QH_GUI_BUILDER(child, (Element e), m_children.push_back(std::move(e)))
  QH_GUI_BUILDER(children, (std::vector<Element> es), for (auto& e : es) m_children.push_back(std::move(e)))
  // Changes the style in place: .style([](Style& s) { s.grow = 2; }).
  QH_GUI_BUILDER(style, (const std::function<void(Style&)>& f), f(m_style))
  QH_GUI_BUILDER(set_style, (Style s), m_style = std::move(s))
  // Style changes shown while the pointer is over the element (paint only).
  QH_GUI_BUILDER(hover_style, (std::function<void(Style&)> f), m_hover_style = std::move(f))
  // Shown while the left button, pressed on the element, is held (over it or
  // not); applied after the hover and focus styles.
  QH_GUI_BUILDER(active_style, (std::function<void(Style&)> f), m_active_style = std::move(f))
  // Shown while the element's focus target (track_focus) has the focus.
  QH_GUI_BUILDER(focus_style, (std::function<void(Style&)> f), m_focus_style = std::move(f))
  // A disabled element and everything inside it take no input: their
  // listeners do not run, a press does not focus them, Tab passes them by and
  // their hover and pressed styles do not show; the pointer goes on to what
  // lies beneath. Their cursor and tooltip still show.
  QH_GUI_BUILDER(disabled, (bool d = true), m_disabled = d)
  // Shown while the element is disabled, after every other style.
  QH_GUI_BUILDER(disabled_style, (std::function<void(Style&)> f), m_disabled_style = std::move(f))
  // Dragging the element moves the window (windows without a system title
  // bar); elements with listeners above it keep their clicks.
  QH_GUI_BUILDER(drag_region, (), m_drag_region = true)

  // Flex container.
  QH_GUI_BUILDER(flex_row, (), m_style.direction = FlexDirection::Row)
  QH_GUI_BUILDER(flex_col, (), m_style.direction = FlexDirection::Column)
  QH_GUI_BUILDER(flex_wrap, (), m_style.wrap = FlexWrap::Wrap)
  QH_GUI_BUILDER(gap, (float g), m_style.row_gap = g; m_style.column_gap = g)
  QH_GUI_BUILDER(gap_x, (float g), m_style.column_gap = g)
  QH_GUI_BUILDER(gap_y, (float g), m_style.row_gap = g)
  QH_GUI_BUILDER(items, (Align a), m_style.align_items = a)
  QH_GUI_BUILDER(items_center, (), m_style.align_items = Align::Center)
  QH_GUI_BUILDER(justify, (Justify j), m_style.justify = j)
  QH_GUI_BUILDER(justify_center, (), m_style.justify = Justify::Center)
  QH_GUI_BUILDER(justify_between, (), m_style.justify = Justify::SpaceBetween)
  // Flex item: flex 1 is grow 1, shrink 1, basis 0%; flex_none neither grows nor shrinks.
  QH_GUI_BUILDER(flex_1, (), m_style.grow = 1; m_style.shrink = 1; m_style.basis = pct(0))
  QH_GUI_BUILDER(flex_none, (), m_style.grow = 0; m_style.shrink = 0; m_style.basis = kAuto)
  QH_GUI_BUILDER(grow, (float g), m_style.grow = g)
  QH_GUI_BUILDER(shrink, (float s), m_style.shrink = s)
  QH_GUI_BUILDER(basis, (Length b), m_style.basis = b)
  QH_GUI_BUILDER(self_align, (Align a), m_style.align_self = a)

  // Box.
  QH_GUI_BUILDER(w, (Length v), m_style.width = v)
  QH_GUI_BUILDER(h, (Length v), m_style.height = v)
  QH_GUI_BUILDER(size, (Length w, Length h), m_style.width = w; m_style.height = h)
  QH_GUI_BUILDER(size_full, (), m_style.width = pct(100); m_style.height = pct(100))
  QH_GUI_BUILDER(min_w, (Length v), m_style.min_width = v)
  QH_GUI_BUILDER(min_h, (Length v), m_style.min_height = v)
  QH_GUI_BUILDER(max_w, (Length v), m_style.max_width = v)
  QH_GUI_BUILDER(max_h, (Length v), m_style.max_height = v)
  QH_GUI_BUILDER(p, (float v), m_style.padding = Sides<float>::all(v))
  QH_GUI_BUILDER(px_pad, (float v), m_style.padding.left = v; m_style.padding.right = v)
  QH_GUI_BUILDER(py_pad, (float v), m_style.padding.top = v; m_style.padding.bottom = v)
  QH_GUI_BUILDER(padding, (Sides<float> v), m_style.padding = v)
  QH_GUI_BUILDER(m, (Length v), m_style.margin = Sides<Length>::all(v))
  QH_GUI_BUILDER(margin, (Sides<Length> v), m_style.margin = v)
  QH_GUI_BUILDER(absolute, (), m_style.position = Position::Absolute)
  QH_GUI_BUILDER(relative, (), m_style.position = Position::Relative)
  QH_GUI_BUILDER(top, (Length v), m_style.inset.top = v)
  QH_GUI_BUILDER(right, (Length v), m_style.inset.right = v)
  QH_GUI_BUILDER(bottom, (Length v), m_style.inset.bottom = v)
  QH_GUI_BUILDER(left, (Length v), m_style.inset.left = v)
  // Raised by `v` px as a look, hit where it rests (see Style::lift).
  QH_GUI_BUILDER(lift, (float v), m_style.lift = v)
  QH_GUI_BUILDER(overflow_hidden, (), m_style.overflow_x = Overflow::Hidden; m_style.overflow_y = Overflow::Hidden)
  QH_GUI_BUILDER(overflow_x_scroll, (), m_style.overflow_x = Overflow::Scroll)
  QH_GUI_BUILDER(overflow_y_scroll, (), m_style.overflow_y = Overflow::Scroll)
  // Connects a scroll container to `handle` (offset, extent, children).
  QH_GUI_BUILDER(track_scroll, (ScrollHandle handle), m_scroll = std::move(handle))

  // Paint.
  QH_GUI_BUILDER(bg, (Rgba c), m_style.background = c)
  QH_GUI_BUILDER(bg_gradient, (LinearGradient g), m_style.background = g)
  QH_GUI_BUILDER(bg_gradient, (CssGradient g), m_style.background = std::move(g))
  QH_GUI_BUILDER(border, (float width, Rgba color), m_style.border = Sides<float>::all(width);
                 m_style.border_color = color)
  QH_GUI_BUILDER(borders, (Sides<float> widths, Rgba color), m_style.border = widths; m_style.border_color = color)
  // One radius for every corner; 9999 makes a pill (radii are clamped to the box).
  QH_GUI_BUILDER(rounded, (float r), m_style.radii = Corners::all(r))
  QH_GUI_BUILDER(corners, (Corners r), m_style.radii = r)
  // Drawn under the element, later entries on top.
  QH_GUI_BUILDER(shadow, (std::vector<BoxShadow> s), m_style.shadows = std::move(s))
  QH_GUI_BUILDER(opacity, (float o), m_style.opacity = o)
  // Paint-only transforms (the layout keeps the box): moved, and scaled about the centre.
  QH_GUI_BUILDER(translate, (Point offset), m_style.translate = offset)
  QH_GUI_BUILDER(transform_scale, (float s), m_style.transform_scale = s)
  QH_GUI_BUILDER(cursor, (Cursor c), m_style.cursor = c)
  QH_GUI_BUILDER(invisible, (), m_style.visibility = Visibility::Hidden)

  // Text style (inherited).
  QH_GUI_BUILDER(font_family, (std::string f), m_style.text.family = std::move(f))
  QH_GUI_BUILDER(font_weight, (std::uint16_t w), m_style.text.weight = w)
  QH_GUI_BUILDER(italic, (), m_style.text.font_style = FontStyle::Italic)
  QH_GUI_BUILDER(text_size, (float s), m_style.text.size = s)
  QH_GUI_BUILDER(line_height_px, (float v), m_style.text.line_height = LineHeight{LineHeight::Unit::Px, v})
  QH_GUI_BUILDER(line_height, (float factor), m_style.text.line_height = LineHeight{LineHeight::Unit::Factor, factor})
  QH_GUI_BUILDER(text_color, (Rgba c), m_style.text.color = c)
  // Inherited; a line is aligned within the content box of the nearest box
  // whose style sets it (the text's own or an ancestor's). A row that holds
  // several texts side by side (in children of its own) gives each its own
  // place: a text there is aligned within the row's child that holds it, not
  // across the row. Where the content scrolls sideways, within the text's box.
  QH_GUI_BUILDER(text_align, (TextAlign a), m_style.text.align = a)
  QH_GUI_BUILDER(no_wrap, (), m_style.text.white_space = WhiteSpace::NoWrap)
  QH_GUI_BUILDER(ellipsis, (), m_style.text.overflow = TextOverflow::Ellipsis;
                 m_style.text.white_space = WhiteSpace::NoWrap)
  QH_GUI_BUILDER(line_clamp, (std::size_t n), m_style.text.line_clamp = n; m_style.text.overflow = TextOverflow::Ellipsis)

  // Images and icons.
  QH_GUI_BUILDER(fit, (ObjectFit f), m_fit = f)
  QH_GUI_BUILDER(tint, (Rgba c), m_tint = c)
  // Degrees clockwise about the centre.
  QH_GUI_BUILDER(rotate, (float deg), m_rotation = deg)
  // Scales the drawing about the centre (layout keeps the size).
  QH_GUI_BUILDER(scale, (float s), m_scale = s)

  // Input.
  QH_GUI_BUILDER(on_mouse_down, (MouseButton b, Listener<MouseDownEvent> f),
                 m_listeners->mouse_down.push_back(filter_button(b, std::move(f))))
  QH_GUI_BUILDER(capture_mouse_down, (Listener<MouseDownEvent> f), m_listeners->capture_mouse_down.push_back(std::move(f)))
  QH_GUI_BUILDER(on_mouse_up, (MouseButton b, Listener<MouseUpEvent> f),
                 m_listeners->mouse_up.push_back(filter_button(b, std::move(f))))
  QH_GUI_BUILDER(capture_mouse_up, (Listener<MouseUpEvent> f), m_listeners->capture_mouse_up.push_back(std::move(f)))
  // Left button pressed and released on this element.
  QH_GUI_BUILDER(on_click, (Listener<MouseUpEvent> f), m_listeners->click.push_back(std::move(f)))
  QH_GUI_BUILDER(on_mouse_move, (Listener<MouseMoveEvent> f), m_listeners->mouse_move.push_back(std::move(f)))
  // Every mouse move in the window, over this element or not, the pointer
  // outside the window included while a button is held (drags).
  QH_GUI_BUILDER(on_window_mouse_move, (Listener<MouseMoveEvent> f),
                 m_listeners->window_mouse_move.push_back(std::move(f)))
  // Every button release, wherever it happens.
  QH_GUI_BUILDER(on_window_mouse_up, (Listener<MouseUpEvent> f), m_listeners->window_mouse_up.push_back(std::move(f)))
  QH_GUI_BUILDER(on_scroll_wheel, (Listener<WheelEvent> f), m_listeners->wheel.push_back(std::move(f)))
  QH_GUI_BUILDER(on_hover, (std::function<void(bool, EventContext&)> f), m_listeners->hover.push_back(std::move(f)))
  QH_GUI_BUILDER(on_key_down, (Listener<KeyDownEvent> f), m_listeners->key_down.push_back(std::move(f)))
  QH_GUI_BUILDER(capture_key_down, (Listener<KeyDownEvent> f), m_listeners->capture_key_down.push_back(std::move(f)))
  QH_GUI_BUILDER(on_text_input, (Listener<TextInputEvent> f), m_listeners->text_input.push_back(std::move(f)))
  QH_GUI_BUILDER(on_text_editing, (Listener<TextEditingEvent> f), m_listeners->text_editing.push_back(std::move(f)))
  // Makes the element the focus target of `h`: a press on it focuses it, and
  // key events travel to it.
  QH_GUI_BUILDER(track_focus, (FocusHandle h), m_focus = h)
  QH_GUI_BUILDER(on_focus, (std::function<void(EventContext&)> f), m_listeners->focus.push_back(std::move(f)))
  QH_GUI_BUILDER(on_blur, (std::function<void(EventContext&)> f), m_listeners->blur.push_back(std::move(f)))
  // Stops the pointer here: what lies beneath (other than the element's own
  // ancestors) gets no hover, cursor, press or click through it (a backdrop).
  QH_GUI_BUILDER(occlude, (), m_occlude = true)
  // A modal layer: occludes, keys go to it while the focus is outside it
  // (Escape reaches it first), and Tab / Shift+Tab move the focus among the
  // focus targets inside it only.
  QH_GUI_BUILDER(modal, (), m_occlude = m_modal = true)
  // A layer of the parent's fill (a gradient spread over the parent's box):
  // painted above the parent's background but beneath its border, which the
  // fill layers leading the parent's children would otherwise cover.
  QH_GUI_BUILDER(fill_layer, (), m_fill_layer = true)
  // Shown after the pointer rests on the element for 500 ms.
  QH_GUI_BUILDER(tooltip, (std::function<Element()> f), m_tooltip = std::move(f))
  // Interactive text: `f(byte index, event)` on a press on a glyph, with the
  // index of its cluster (run_index_at in text.hpp finds its run); presses
  // beside the glyphs are not reported.
  QH_GUI_BUILDER(on_text_click, (std::function<void(std::size_t, const MouseDownEvent&, EventContext&)> f),
                 m_text_click = std::move(f))
  // Interactive text: `f(byte index, event)` on a release over a glyph, with
  // the index of its cluster, before the click listeners run. With the index
  // of the press it tells whether one range holds both ends of a click; the
  // listener decides whether to stop propagation.
  QH_GUI_BUILDER(on_text_release, (std::function<void(std::size_t, const MouseUpEvent&, EventContext&)> f),
                 m_text_release = std::move(f))
  // Interactive text: `f(byte index)` when the glyph cluster under the
  // pointer changes, `f(none)` when the pointer leaves the glyphs (see
  // run_index_at in text.hpp for the run under it).
  QH_GUI_BUILDER(on_text_hover, (std::function<void(std::optional<std::size_t>, EventContext&)> f),
                 m_text_hover = std::move(f))
#undef QH_GUI_BUILDER

  // -- Read by the layout, painting and dispatch ------------------------------
  [[nodiscard]] ElementKind kind() const { return m_kind; }
  [[nodiscard]] const ElementId& element_id() const { return m_id; }
  [[nodiscard]] const Style& get_style() const { return m_style; }
  [[nodiscard]] const std::vector<Element>& children() const { return m_children; }
  [[nodiscard]] std::vector<Element>& children() { return m_children; }
  [[nodiscard]] const Listeners& listeners() const { return *m_listeners; }
  [[nodiscard]] const std::optional<FocusHandle>& focus_target() const { return m_focus; }
  [[nodiscard]] const std::optional<ScrollHandle>& scroll_handle() const { return m_scroll; }
  [[nodiscard]] const std::function<void(Style&)>& hover_refinement() const { return m_hover_style; }
  [[nodiscard]] const std::function<Element()>& tooltip_builder() const { return m_tooltip; }
  [[nodiscard]] bool is_deferred() const { return m_deferred; }
  [[nodiscard]] bool occludes() const { return m_occlude; }
  [[nodiscard]] bool is_modal() const { return m_modal; }
  [[nodiscard]] bool is_fill_layer() const { return m_fill_layer; }
  [[nodiscard]] const std::function<void(Style&)>& active_refinement() const { return m_active_style; }
  [[nodiscard]] const std::function<void(Style&)>& focus_refinement() const { return m_focus_style; }
  [[nodiscard]] const std::function<void(Style&)>& disabled_refinement() const { return m_disabled_style; }
  [[nodiscard]] bool is_disabled() const { return m_disabled; }
  [[nodiscard]] bool is_drag_region() const { return m_drag_region; }

  // Text.
  std::string text_content;
  std::vector<TextRun> runs;  // styled runs; empty: one run in the inherited style
  std::function<void(std::size_t, const MouseDownEvent&, EventContext&)> m_text_click;
  std::function<void(std::size_t, const MouseUpEvent&, EventContext&)> m_text_release;
  std::function<void(std::optional<std::size_t>, EventContext&)> m_text_hover;
  // Image / SVG.
  std::string source_path;
  std::shared_ptr<const RenderImage> source_image;
  ObjectFit m_fit = ObjectFit::Contain;
  std::optional<Rgba> m_tint;
  float m_rotation = 0;
  float m_scale = 1;
  // Canvas.
  std::function<std::any(Bounds, Window&)> canvas_prepaint;
  std::function<void(Bounds, std::any&, Scene&)> canvas_paint;
  // Custom.
  std::shared_ptr<CustomElement> custom;
  bool m_deferred = false;

 private:
  template <class E>
  static Listener<E> filter_button(MouseButton b, Listener<E> f) {
    return [b, f = std::move(f)](const E& e, EventContext& cx) {
      if (e.button == b) f(e, cx);
    };
  }

  ElementKind m_kind = ElementKind::Box;
  ElementId m_id;
  Style m_style;
  std::function<void(Style&)> m_hover_style;
  std::vector<Element> m_children;
  std::shared_ptr<Listeners> m_listeners = std::make_shared<Listeners>();
  std::optional<FocusHandle> m_focus;
  std::optional<ScrollHandle> m_scroll;
  std::function<Element()> m_tooltip;
  bool m_occlude = false;
  bool m_modal = false;
  bool m_fill_layer = false;
  std::function<void(Style&)> m_active_style;
  std::function<void(Style&)> m_focus_style;
  std::function<void(Style&)> m_disabled_style;
  bool m_disabled = false;
  bool m_drag_region = false;
};

// A box.
[[nodiscard]] Element div();
// Text in the inherited style, or in styled runs (byte lengths, text.hpp).
[[nodiscard]] Element text(std::string s);
[[nodiscard]] Element styled_text(std::string s, std::vector<TextRun> runs);
// An embedded picture through the ImageProvider, or one already decoded.
[[nodiscard]] Element img(std::string path);
[[nodiscard]] Element img(std::shared_ptr<const RenderImage> image);
// An embedded SVG drawn as a tinted mask.
[[nodiscard]] Element svg(std::string path);
// `prepaint(bounds, window)` after layout, then `paint(bounds, state, scene)`.
[[nodiscard]] Element canvas(std::function<std::any(Bounds, Window&)> prepaint,
                             std::function<void(Bounds, std::any&, Scene&)> paint);
[[nodiscard]] Element custom(std::shared_ptr<CustomElement> element);
// A column that scrolls vertically, connected to `handle`.
[[nodiscard]] Element scroll_col(ScrollHandle handle);
// Painted after everything else and hit before it (menus, tooltips); placed
// where `e` is laid out.
[[nodiscard]] Element deferred(Element e);

}  // namespace qh_gui
