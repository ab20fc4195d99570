// The custom scrollbar: geometry, painting, and the press, drag and hover
// handling that moves the list.
#include "qh_ui/views/news/scrollbar.hpp"

#include <algorithm>
#include <any>
#include <cmath>

#include <qh_gui/input.hpp>

#include "qh_ui/fx.hpp"
#include "qh_ui/widgets/palette.hpp"
#include "views/fingerprint.hpp"

namespace qh_ui::views::news::scrollbar {

using qh_gui::Bounds;
using qh_gui::Point;
using widgets::Color;
using widgets::Gradient;

namespace {
// The neutral bar's zinc thumb, light and dark ends.
constexpr Color kThumbLight = Color::hex(0x3f3f46);
constexpr Color kThumbDark = Color::hex(0x27272a);
}  // namespace

// With arrows and margins, 12 px are kept free at each end of the strip. The side inset leaves a
// thumb 6 px wide, on which a radius of 3 gives fully round ends.
const BarStyle BarStyle::ACCENT{
    .track = palette::kBlack.at(0.2f),
    .thumb = palette::kAccent,
    .active_thumb = palette::kAccent,
    .arrow = palette::kAccent,
    .width = 10,
    .track_radius = 0,
    .thumb_radius = 3,
    .side_inset = 2,
    .end_margin = 2,
    .arrow_size = 10,
    .min_thumb = 17,
    .outline = false,
    .outline_color = {},
};

// Has no arrows, margins or inset, so the thumb can use the whole strip. Its outline is drawn
// around the thumb, not the track.
const BarStyle BarStyle::NEUTRAL{
    .track = palette::kSurfaceWindow.at(0.5f),
    .thumb = Gradient{135, {{kThumbLight, 0}, {kThumbDark, 1}}},
    .active_thumb = Gradient{135, {{palette::kDim, 0}, {kThumbLight, 1}}},
    .arrow = palette::kSurfaceWindow.at(0.5f),
    .width = 8,
    .track_radius = 4,
    .thumb_radius = 4,
    .side_inset = 0,
    .end_margin = 0,
    .arrow_size = 0,
    .min_thumb = 8,
    .outline = true,
    .outline_color = palette::kWhite.at(0.05f),
};

namespace {

// Left and top edges inside, right and bottom edges outside.
bool contains(const Bounds& b, Point p) {
  return p.x >= b.x && p.x < b.x + b.width && p.y >= b.y && p.y < b.y + b.height;
}

// What the element's listeners share with its paint: the last frame's geometry.
struct Shared {
  // Empty before the first prepaint and whenever there is nothing to scroll; the listeners then
  // ignore the pointer.
  std::optional<BarGeometry> geometry;
};

}  // namespace

// Distance from the top in pixels; an offset above the top counts as 0.
float distance(const qh_gui::ScrollHandle& scroll) { return std::max(scroll.offset().y, 0.0f); }

void set_distance(const qh_gui::ScrollHandle& scroll, float d, float max) {
  // The inner maximum keeps the range valid: `std::clamp` must not be given an upper bound below
  // the lower one, which a negative `max` would be.
  const float clamped = std::clamp(d, 0.0f, std::max(max, 0.0f));
  scroll.set_offset(Point{scroll.offset().x, clamped});
}

// Lays out the bar for a list that can scroll `max` px and shows `view` px. `on_move` holds the
// inverse of this calculation, so the two have to change together.
std::optional<BarGeometry> bar_geometry(Bounds strip, const BarStyle& style, float max, float view, float dist) {
  // Half a pixel or less of overflow counts as none. The negated comparisons also turn away NaN,
  // which a plain `<=` would let through.
  if (!(max > 0.5f) || !(view > 0)) return std::nullopt;
  const float ends = style.end_margin + style.arrow_size;
  const float track = strip.height - 2 * ends;
  if (!(track > 0)) return std::nullopt;
  BarGeometry g;
  g.strip = strip;
  g.max = max;
  g.view = view;
  if (style.arrow_size > 0) {
    g.up_arrow = Bounds{strip.x, strip.y, strip.width, style.arrow_size};
    g.down_arrow = Bounds{strip.x, strip.y + strip.height - style.arrow_size, strip.width, style.arrow_size};
  }
  // The thumb takes the visible share of the content. With the accent style on a 224 px strip the
  // track is 200; for a view of 200 and a `max` of 600 the thumb is 200 * 200 / 800 = 50 px. It is
  // raised to the style's minimum, but never beyond the track.
  const float length = std::min(std::max(view * track / (max + view), style.min_thumb), track);
  // The way the thumb can move, 150 px in that example; it is 0 when the thumb fills the track.
  g.travel = std::max(track - length, 0.0f);
  g.track_top = strip.y + ends;
  // At a distance of 300 the example gives 300 * 150 / 600 = 75 px below the top of the track.
  // Dividing by `max` is possible because the first check has ruled out zero.
  const float top = g.track_top + std::min(max, std::max(dist, 0.0f)) * g.travel / max;
  g.thumb = Bounds{strip.x + style.side_inset, top, strip.width - 2 * style.side_inset, length};
  return g;
}

void paint_arrow(qh_gui::Scene& scene, Bounds box, ArrowDirection direction, Color color) {
  // The arrow is drawn on a grid of tenths of the width. In a 10 px box the tip lies 2 px and the
  // base 7.3 px from the outer edge, and the base reaches 3.7 px to either side.
  const float u = box.width / 10;
  const float cx = box.x + 5 * u;
  qh_gui::Path path;
  if (direction == ArrowDirection::Up) {
    path.move_to({cx, box.y + 2 * u}).line_to({cx + 3.7f * u, box.y + 7.3f * u}).line_to({cx - 3.7f * u, box.y + 7.3f * u});
  } else {
    // Measured from the bottom edge, so the down arrow mirrors the up arrow even if the box is not
    // square.
    const float bottom = box.y + box.height;
    path.move_to({cx, bottom - 2 * u}).line_to({cx - 3.7f * u, bottom - 7.3f * u}).line_to({cx + 3.7f * u, bottom - 7.3f * u});
  }
  path.close();
  scene.push_path(qh_gui::PathFill{.path = std::move(path), .color = widgets::to_rgba(color)});
}

void paint_bar(qh_gui::Scene& scene, const BarGeometry& g, const BarStyle& style, const BarState& state) {
  scene.push_quad(qh_gui::Quad{.bounds = g.strip,
                               .background = widgets::to_rgba(style.track),
                               .corner_radii = qh_gui::Corners::all(style.track_radius)});
  if (style.arrow_size > 0) {
    paint_arrow(scene, g.up_arrow, ArrowDirection::Up, style.arrow);
    paint_arrow(scene, g.down_arrow, ArrowDirection::Down, style.arrow);
  }
  // No more than half the thumb's width, so that the corners never overlap across a narrow thumb.
  const float radius = std::min(style.thumb_radius, g.thumb.width / 2);
  // A grabbed thumb stays lit even when the pointer has strayed off it.
  const bool active = state.grab.has_value() || state.thumb_hovered;
  fx::paint_fills(scene, g.thumb, qh_gui::Corners::all(radius), {active ? style.active_thumb : style.thumb}, 1);
  if (style.outline) {
    scene.push_quad(qh_gui::Quad{.bounds = g.thumb,
                                 .corner_radii = qh_gui::Corners::all(radius),
                                 .border_widths = qh_gui::Edges::all(1),
                                 .border_color = widgets::to_rgba(style.outline_color)});
  }
}

namespace {

// A press on the bar: an arrow scrolls 40 px, the thumb is grabbed where it
// was pressed, the track pages towards the press.
void on_press(Point at, const BarGeometry& g, const BarStyle& look, const qh_gui::ScrollHandle& scroll, BarState& st) {
  const float now = distance(scroll);
  if (look.arrow_size > 0 && contains(g.up_arrow, at)) {
    set_distance(scroll, now - 40, g.max);
  } else if (look.arrow_size > 0 && contains(g.down_arrow, at)) {
    set_distance(scroll, now + 40, g.max);
  } else if (contains(g.thumb, at)) {
    // Remembers how far below the thumb's top edge the press was, so the thumb does not jump to
    // the pointer when the drag begins. The list itself does not move yet.
    st.grab = at.y - g.thumb.y;
  } else {
    // A page is seven eighths of the view or the view less 40 px, whichever is more, so some of
    // the old content stays in sight: a view of 200 moves 175, a view of 400 moves 360. The floor
    // of 1 keeps a tiny view moving.
    float step = std::max(std::max(0.875f * g.view, g.view - 40), 1.0f);
    if (at.y < g.thumb.y) step = -step;
    set_distance(scroll, now + step, g.max);
  }
}

// The pointer moving anywhere in the window: a grabbed thumb follows it (and
// lets go once the button is up), the thumb lights under it. Whether the bar
// must be drawn again.
bool on_move(const qh_gui::MouseMoveEvent& e, const BarGeometry& g, const BarStyle& look,
             const qh_gui::ScrollHandle& scroll, BarState& st) {
  bool changed = false;
  if (st.grab) {
    // The buttons held are checked on every move, so a grab whose release was never reported ends
    // here instead of following the pointer with no button down.
    if ((e.pressed & qh_gui::button_bit(qh_gui::MouseButton::Left)) != 0) {
      // Stays 0 when the thumb has no room to move, which avoids a division by zero.
      float t = 0;
      if (g.travel > 0)
        t = std::clamp((e.position.y - g.strip.y - look.arrow_size - look.end_margin - *st.grab) / g.travel, 0.0f,
                       1.0f);
      // Turns the thumb's position back into a distance. In the example above, a grab 10 px into
      // the thumb with the pointer 97 px below the strip's top gives (97 - 10 - 2 - 10) / 150 =
      // 0.5, and so 300 of 600.
      set_distance(scroll, t * g.max, g.max);
    } else {
      st.grab.reset();
    }
    changed = true;
  }
  const bool hovered = contains(g.strip, e.position) && contains(g.thumb, e.position);
  if (hovered != st.thumb_hovered) {
    st.thumb_hovered = hovered;
    changed = true;
  }
  return changed;
}

}  // namespace

qh_gui::Element scrollbar(std::string id, qh_gui::ScrollHandle scroll, const BarStyle& style, qh_gui::Window& window,
                          qh_gui::App&) {
  // The state lives under the bar's id; the listeners and the paint of this
  // frame share the geometry through `shared`.
  auto& state = window.keyed_state<std::shared_ptr<BarState>>(id, [] { return std::make_shared<BarState>(); });
  // Kept under an id of its own, so it cannot collide with the bar's state. Both are held by
  // shared pointers, which the callbacks copy.
  auto& shared = window.keyed_state<std::shared_ptr<Shared>>(id + "/paint", [] { return std::make_shared<Shared>(); });
  std::shared_ptr<BarState> st = state;
  std::shared_ptr<Shared> sh = shared;
  // Copied, because the callbacks run after this call and must not depend on the caller's
  // reference.
  const BarStyle look = style;

  auto prepaint = [scroll, look, sh](Bounds bounds, qh_gui::Window&) -> std::any {
    // Worked out before painting, from the strip's settled bounds and the list's current extent,
    // and replaced every frame, so presses are measured against the bar as last laid out.
    sh->geometry = bar_geometry(bounds, look, scroll.max_offset().y, scroll.viewport().height, distance(scroll));
    return {};
  };
  auto paint = [look, st, sh](Bounds, std::any&, qh_gui::Scene& scene) {
    if (sh->geometry) paint_bar(scene, *sh->geometry, look, *st);
  };

  return qh_gui::canvas(std::move(prepaint), std::move(paint))
      .id(std::move(id))
      .absolute()
      .top(qh_gui::px(0))
      .right(qh_gui::px(0))
      .bottom(qh_gui::px(0))
      .w(qh_gui::px(style.width))
      .on_mouse_down(qh_gui::MouseButton::Left,
                     [scroll, look, st, sh](const qh_gui::MouseDownEvent& e, qh_gui::EventContext& cx) {
                       // Comes before the geometry check, so a press on the strip goes no further
                       // even when no bar is drawn.
                       cx.stop_propagation();
                       if (!sh->geometry) return;
                       on_press(e.position, *sh->geometry, look, scroll, *st);
                       cx.window().refresh();
                     })
      .on_window_mouse_move([scroll, look, st, sh](const qh_gui::MouseMoveEvent& e, qh_gui::EventContext& cx) {
        // This hears every move in the window, so it asks for a redraw only when the drag or the
        // hover changed something.
        if (sh->geometry && on_move(e, *sh->geometry, look, scroll, *st)) cx.window().refresh();
      })
      .on_window_mouse_up([st](const qh_gui::MouseUpEvent& e, qh_gui::EventContext& cx) {
        // Listens to the whole window, because a drag may end far from the bar.
        if (e.button != qh_gui::MouseButton::Left || !st->grab) return;
        st->grab.reset();
        cx.window().refresh();
      });
}

// An invisible element that compares a fingerprint of the layout with the stored one and asks for
// another frame when they differ. `stored` must not be null, and the fingerprint has to settle:
// one that changed on every call would redraw without end.
qh_gui::Element layout_watcher(std::shared_ptr<std::uint64_t> stored, std::function<std::uint64_t()> fingerprint) {
  auto prepaint = [stored = std::move(stored), fingerprint = std::move(fingerprint)](Bounds,
                                                                                    qh_gui::Window& window) -> std::any {
    // Taken during prepaint and not while building, so that it sees this frame's layout. The new
    // value is stored before the refresh, and the next frame then finds no difference.
    const std::uint64_t now = fingerprint();
    if (now != *stored) {
      *stored = now;
      window.refresh();
    }
    return {};
  };
  return qh_gui::canvas(std::move(prepaint), [](Bounds, std::any&, qh_gui::Scene&) {})
      .absolute()
      .top(qh_gui::px(0))
      .left(qh_gui::px(0))
      .size(qh_gui::px(0), qh_gui::px(0));
}

std::uint64_t scroll_fingerprint(const qh_gui::ScrollHandle& scroll) {
  detail::Fingerprint f;
  // The same half-pixel limit as in `bar_geometry`, so the value changes when the bar appears or
  // goes. The scroll position is left out, and scrolling alone triggers nothing.
  f.add(static_cast<std::uint8_t>(scroll.max_offset().y > 0.5f ? 1 : 0));
  f.add(static_cast<std::uint64_t>(scroll.child_count()));
  return f.finish();
}

qh_gui::Element check_layout(std::shared_ptr<std::uint64_t> stored, qh_gui::ScrollHandle scroll) {
  // The handle is captured by value, since the check runs after this function has returned.
  return layout_watcher(std::move(stored), [scroll] { return scroll_fingerprint(scroll); });
}

}  // namespace qh_ui::views::news::scrollbar
