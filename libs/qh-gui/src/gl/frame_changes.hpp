// What changed between two frames, for a renderer that draws only that: a
// scene's top-level items with the rectangles they can change, the
// rectangles where two item lists differ (matched in order, a few inserted,
// removed or replaced at a time), whether that is most of the window or a
// small part of it, what a frame drawn earlier holds, and whether what lies
// above a moving backdrop held still since the last frame. No GL here: the
// GL renderer (gl_renderer.cpp) does the drawing and asks these.
//
//   LastFrame last;
//   std::vector<Item> items = items_of(scene.primitives(), scale, glyph_footprint);
//   if (last.matches(viewport, scale, scene.clear_color())) {
//     auto rects = device_rects(last.changes_to(scene.primitives(), items), scale, dw, dh);
//     if (!covers_most(rects, dw, dh)) { /* draw those under a scissor */ }
//   }
//   last.record(scene, std::move(items), viewport, scale);
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "qh_gui/gl_renderer.hpp"
#include "qh_gui/scene.hpp"

namespace qh_gui::detail {

// Rectangle arithmetic on logical bounds.
[[nodiscard]] inline Bounds intersection(const Bounds& a, const Bounds& b) {
  const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  return {x0, y0, std::max(0.0f, std::min(a.x + a.width, b.x + b.width) - x0),
          std::max(0.0f, std::min(a.y + a.height, b.y + b.height) - y0)};
}
[[nodiscard]] inline float area(const Bounds& b) { return b.width * b.height; }
[[nodiscard]] inline bool overlaps(const Bounds& a, const Bounds& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
[[nodiscard]] inline Bounds hull(const Bounds& a, const Bounds& b) {
  const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  return {x0, y0, std::max(a.x + a.width, b.x + b.width) - x0, std::max(a.y + a.height, b.y + b.height) - y0};
}

// A primitive at the top of the scene, or a whole layer group (its
// LayerBegin to its LayerEnd), with the logical rectangle it can change.
struct Item {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past
  Bounds footprint{};
};

// The logical rectangle a glyph run's bitmaps cover at `scale` device pixels
// a point (the renderer knows from its atlas).
using GlyphFootprint = std::function<Bounds(const GlyphRun&, float scale)>;

// What drawing `prim` at `scale` can change, generously: two device pixels
// more on every side for anti-aliasing, within its clip.
[[nodiscard]] Bounds footprint(const Primitive& prim, float scale, const GlyphFootprint& glyphs);

// The top-level primitives and layer groups of `prims` with their footprints.
[[nodiscard]] std::vector<Item> items_of(const std::vector<Primitive>& prims, float scale,
                                         const GlyphFootprint& glyphs);

// Whether item `a` of `old_prims` draws as item `b` of `new_prims` does.
[[nodiscard]] bool same_item(const std::vector<Primitive>& old_prims, const Item& a,
                             const std::vector<Primitive>& new_prims, const Item& b);

// Whether the items `old_items` of `old_prims` draw as `next` of `prims` do, one for one.
[[nodiscard]] bool same_items(const std::vector<Primitive>& old_prims, std::span<const Item> old_items,
                              const std::vector<Primitive>& prims, std::span<const Item> next);

// The logical rectangles where the items `next_items` of `next` differ from
// `old_items` of `old_prims`: the footprints of the items on either side
// that have no match.
[[nodiscard]] std::vector<Bounds> changes(const std::vector<Primitive>& old_prims, std::span<const Item> old_items,
                                          const std::vector<Primitive>& next, std::span<const Item> next_items);

// The device rectangle (GL rows, bottom first) that logical `d` touches on a
// dw × dh target, a pixel more on each side; none outside it.
[[nodiscard]] std::optional<DeviceRect> device_rect(const Bounds& d, float scale, int dw, int dh);

// The device rectangles of the footprints of `items`, unmerged.
[[nodiscard]] std::vector<DeviceRect> device_rects_of(std::span<const Item> items, float scale, int dw, int dh);

// Device rectangles covering `damage`, merged where that adds little area
// (and all merged into a few when there are many).
[[nodiscard]] std::vector<DeviceRect> device_rects(const std::vector<Bounds>& damage, float scale, int dw, int dh);

// Disjoint device rectangles on a dw × dh target that together cover the
// footprints of `items`: the 32-pixel tiles they touch, in runs along each
// row of tiles, runs of the same span stacked.
[[nodiscard]] std::vector<DeviceRect> tile_cover(std::span<const Item> items, float scale, int dw, int dh);

// The parts of `rects` outside every rectangle of `holes`.
[[nodiscard]] std::vector<DeviceRect> without(std::vector<DeviceRect> rects, std::span<const DeviceRect> holes);

// The logical rectangle of device rectangle `r` on a target `dh` rows high.
[[nodiscard]] Bounds logical(const DeviceRect& r, float scale, int dh);

// The first of `items` above the backdrop that ends at primitive `end`.
[[nodiscard]] std::size_t first_above(std::span<const Item> items, std::size_t end);

// Whether `rects` (as device_rects gives them) cover most of a dw × dh
// target, more than six parts in ten: one whole frame then costs less than
// drawing them one by one.
[[nodiscard]] bool covers_most(std::span<const DeviceRect> rects, int dw, int dh);

// Whether `rects` cover at most one part in eight of a dw × dh target: few
// enough to draw again on each frame rather than bring a kept layer up to date.
[[nodiscard]] bool small_part(std::span<const DeviceRect> rects, int dw, int dh);

// Items as a kept layer holds them drawn: a copy of their primitives, and the
// device rectangles outside which the layer holds only transparent pixels.
struct KeptItems {
  std::vector<Primitive> prims;
  std::vector<Item> items;  // of prims
  std::vector<DeviceRect> cover;  // as tile_cover gives it
  bool valid = false;

  // Whether it holds what the items `next` of `prims` draw.
  [[nodiscard]] bool holds(const std::vector<Primitive>& prims, std::span<const Item> next) const;
  // Where what it holds differs from `next` of `prims` (logical).
  [[nodiscard]] std::vector<Bounds> changes_to(const std::vector<Primitive>& prims, std::span<const Item> next) const;
  // Notes that it now holds what the items `next` of `prims` draw on a
  // dw × dh target at `scale` device pixels per logical pixel, and where.
  void keep(const std::vector<Primitive>& prims, std::span<const Item> next, float scale, int dw, int dh);
  void clear();
};

// The last frame drawn in parts, to find what the next one changes.
class LastFrame {
 public:
  // Whether a frame was recorded since the start or the last forget().
  [[nodiscard]] bool held() const { return m_have; }
  // Whether there is one of this viewport, scale and clear colour: else the
  // next frame is drawn whole.
  [[nodiscard]] bool matches(Size viewport, float scale, Rgba clear) const;
  // Where the items `next` of `prims` differ from it (logical).
  [[nodiscard]] std::vector<Bounds> changes_to(const std::vector<Primitive>& prims, std::span<const Item> next) const;
  // How many of the first `limit` items of `next` (of `prims`) draw as its
  // first ones did: the bottom of the frame that stayed still.
  [[nodiscard]] std::size_t still_items(const std::vector<Primitive>& prims, std::span<const Item> next,
                                        std::size_t limit) const;
  // Whether the items above its backdrop drew as `next` (of `prims`), the
  // items above the next frame's: a change there held still (a button left
  // under the pointer). False when it marked no backdrop.
  [[nodiscard]] bool held_above(const std::vector<Primitive>& prims, std::span<const Item> next) const;

  void record(const Scene& scene, std::vector<Item> items, Size viewport, float scale);
  void forget();

 private:
  bool m_have = false;
  std::vector<Primitive> m_primitives;
  std::vector<Item> m_items;
  std::optional<std::size_t> m_backdrop_end;  // of m_primitives
  Size m_viewport{};
  float m_scale = 0;
  Rgba m_clear{};
};

}  // namespace qh_gui::detail
