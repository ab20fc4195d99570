// The launcher's own vertical scrollbar, drawn beside a scrolling list (the
// news feed, the add-ons list, the changelog): a strip, a thumb that can be
// dragged, track clicks that page, and up and down arrows in the accent look.
// The list keeps scrolling with the wheel through its own scroll container;
// the bar only shows where the list is and moves it.
//
//   qh_gui::ScrollHandle scroll;                       // kept by the view
//   Element list = div().relative().child(scroll_col(scroll)...);
//   if (scroll.max_offset().y > 0.5f)
//     list.child(scrollbar("news-scrollbar", scroll, BarStyle::ACCENT, window, cx));
//
// The bar paints itself every frame from the handle's current state, so the
// list synchronises nothing. A press on the bar never reaches what lies
// beneath it. A zero-size watcher (layout_watcher) asks for one more frame
// when a fingerprint of the last layout changed, so that a bar appears or
// goes in the frame after the list started or stopped overflowing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qh_gui/element.hpp>
#include <qh_gui/geometry.hpp>
#include <qh_gui/scene.hpp>
#include <qh_gui/window.hpp>

#include "qh_ui/widgets/color.hpp"

namespace qh_ui::views::news::scrollbar {

// Kept per bar id in the window's element state.
struct BarState {
  std::optional<float> grab;  // while dragging: pointer y minus the thumb's top at the press
  bool thumb_hovered = false;
};

struct BarStyle {
  widgets::Color track;
  widgets::Fill thumb;
  widgets::Fill active_thumb;  // hovered or dragged
  widgets::Color arrow;
  float width = 10;
  float track_radius = 0;
  float thumb_radius = 3;
  float side_inset = 2;
  float end_margin = 2;
  float arrow_size = 10;  // 0: no arrows
  float min_thumb = 17;
  bool outline = false;
  widgets::Color outline_color;

  static const BarStyle ACCENT;   // news, changelog text
  static const BarStyle NEUTRAL;  // add-ons, changelog versions
};

// Where everything of one bar lies in one frame.
struct BarGeometry {
  qh_gui::Bounds strip;
  qh_gui::Bounds up_arrow;    // empty without arrows
  qh_gui::Bounds down_arrow;
  qh_gui::Bounds thumb;
  float track_top = 0;        // y of the track's start (after the top arrow and margin)
  float travel = 0;           // how far the thumb's top moves
  float max = 0;              // maximum scroll distance
  float view = 0;             // viewport height
};

// The bar's geometry for a strip, or none when there is nothing to draw
// (nothing to scroll, no viewport, a strip shorter than its two ends).
[[nodiscard]] std::optional<BarGeometry> bar_geometry(qh_gui::Bounds strip, const BarStyle& style, float max,
                                                      float view, float distance);

// The bar element: absolute at its parent's right edge, full height, the
// style's width. Its listeners stop every press on it.
[[nodiscard]] qh_gui::Element scrollbar(std::string id, qh_gui::ScrollHandle scroll, const BarStyle& style,
                                        qh_gui::Window& window, qh_gui::App& cx);

// Paints the bar of `g` (no handler registration: the element's listeners
// read the geometry painted last).
void paint_bar(qh_gui::Scene& scene, const BarGeometry& g, const BarStyle& style, const BarState& state);

// How far the list is scrolled (never below 0), and setting it clamped to 0..max.
[[nodiscard]] float distance(const qh_gui::ScrollHandle& scroll);
void set_distance(const qh_gui::ScrollHandle& scroll, float distance, float max);

enum class ArrowDirection : std::uint8_t { Up, Down };
void paint_arrow(qh_gui::Scene& scene, qh_gui::Bounds box, ArrowDirection direction, widgets::Color color);

// A zero-size element whose prepaint computes `fingerprint()` after the
// frame's layout and, when it differs from `*stored`, stores it and asks the
// window for one more frame.
[[nodiscard]] qh_gui::Element layout_watcher(std::shared_ptr<std::uint64_t> stored,
                                             std::function<std::uint64_t()> fingerprint);

// The fingerprint of a scrolling list: whether it can scroll, and how many
// children it laid out.
[[nodiscard]] std::uint64_t scroll_fingerprint(const qh_gui::ScrollHandle& scroll);
// The add-ons list's layout check: layout_watcher over scroll_fingerprint.
[[nodiscard]] qh_gui::Element check_layout(std::shared_ptr<std::uint64_t> stored, qh_gui::ScrollHandle scroll);

}  // namespace qh_ui::views::news::scrollbar
