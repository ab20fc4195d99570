// What a frame paints on top at one point, read from the scene's quads:
// enough to tell whether a box's border lies above its fill or under it.
//
//   const auto top = qh_ui::testing::top_at_border(scene, *window.element_bounds("username"));
//   // the colour of the border's left edge, if the border is what lies on top there
#pragma once

#include <algorithm>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <qh_gui/scene.hpp>

namespace qh_ui::testing {

inline void expect_near(const qh_gui::Rgba& a, const qh_gui::Rgba& b, float tolerance = 1e-3f) {
  EXPECT_NEAR(a.r, b.r, tolerance);
  EXPECT_NEAR(a.g, b.g, tolerance);
  EXPECT_NEAR(a.b, b.b, tolerance);
  EXPECT_NEAR(a.a, b.a, tolerance);
}

// The colour of the last quad that paints `p`, with the alpha it is drawn
// with: its border colour where `p` lies in its border ring, else its
// background there. Quads that leave `p` clear (outside their rounded shape
// or their clip, or transparent there) are passed over; a group's transform
// is undone and its opacity multiplied in. Text, pictures, paths and shadows
// are not looked at.
inline std::optional<qh_gui::Rgba> top_quad_color_at(const qh_gui::Scene& scene, qh_gui::Point p) {
  struct Group {
    qh_gui::Point at;
    float opacity = 1;
  };
  std::vector<Group> groups{{p, 1}};
  std::optional<qh_gui::Rgba> top;
  for (const qh_gui::Primitive& primitive : scene.primitives()) {
    if (const auto* begin = std::get_if<qh_gui::LayerBegin>(&primitive)) {
      groups.push_back({begin->transform.unapply(groups.back().at), groups.back().opacity * begin->opacity});
      continue;
    }
    if (std::holds_alternative<qh_gui::LayerEnd>(primitive)) {
      if (groups.size() > 1) groups.pop_back();
      continue;
    }
    const auto* q = std::get_if<qh_gui::Quad>(&primitive);
    if (!q) continue;
    const qh_gui::Point at = groups.back().at;
    if ((q->clip && !q->clip->contains(at)) || !qh_gui::RoundedRect{q->bounds, q->corner_radii}.contains(at)) continue;
    const qh_gui::Edges& w = q->border_widths;
    const qh_gui::Corners& r = q->corner_radii;
    const qh_gui::Bounds inner{q->bounds.x + w.left, q->bounds.y + w.top, q->bounds.width - w.left - w.right,
                               q->bounds.height - w.top - w.bottom};
    const qh_gui::Corners inner_radii{std::max(r.top_left - std::max(w.left, w.top), 0.0f),
                                      std::max(r.top_right - std::max(w.right, w.top), 0.0f),
                                      std::max(r.bottom_right - std::max(w.right, w.bottom), 0.0f),
                                      std::max(r.bottom_left - std::max(w.left, w.bottom), 0.0f)};
    const bool in_border = !qh_gui::RoundedRect{inner, inner_radii}.contains(at);
    qh_gui::Rgba c = in_border ? q->border_color
                               : std::visit(
                                     [&](const auto& background) -> qh_gui::Rgba {
                                       if constexpr (std::is_same_v<std::decay_t<decltype(background)>, qh_gui::Rgba>) {
                                         return background;
                                       } else {
                                         return background.color_at(q->bounds, at);
                                       }
                                     },
                                     q->background);
    c.a *= groups.back().opacity;
    if (c.a > 0) top = c;
  }
  return top;
}

// What lies on top halfway down the left edge of a box whose border box
// rests at `b`: the border's first column of pixels, which a hover lift
// (up, never sideways) keeps on the box's side.
inline std::optional<qh_gui::Rgba> top_at_border(const qh_gui::Scene& scene, const qh_gui::Bounds& b) {
  return top_quad_color_at(scene, {b.x + 0.5f, b.y + b.height / 2});
}

}  // namespace qh_ui::testing
