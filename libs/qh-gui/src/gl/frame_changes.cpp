/*
 * Works out which pixels a new frame has to redraw. A scene's primitives are grouped into
 * top-level items with footprints, the items are matched in order against those of an earlier
 * frame, and the footprints of the unmatched ones become device rectangles. Logical rectangles
 * count rows from the top and device rectangles from the bottom, so the conversions flip y.
 * LastFrame remembers a whole scene and KeptItems a run of items; both own copies of the
 * primitives, because an item holds only indices and means nothing without its list.
 */
#include "frame_changes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <variant>

namespace qh_gui::detail {

Bounds footprint(const Primitive& prim, float sc, const GlyphFootprint& glyphs) {
  // Divided by the scale because footprints are logical: at scale 2 this is 1 unit.
  const float pad = 2 / sc;
  std::optional<Bounds> clip;
  const auto grow = [](const Bounds& b, float d) { return Bounds{b.x - d, b.y - d, b.width + 2 * d, b.height + 2 * d}; };
  const Bounds b = std::visit(
      [&](const auto& p) -> Bounds {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Quad> || std::is_same_v<T, ImageSprite>) {
          clip = p.clip;
          return p.bounds;
        } else if constexpr (std::is_same_v<T, Shadow>) {
          clip = p.clip;
          // The mask reaches three deviations out, plus a step of its grid.
          const float sigma = std::max(p.blur_radius, 0.25f / sc) * sc;
          const float step = std::clamp(std::floor(sigma / 2), 1.0f, 16.0f);
          // Sigma and step are in device pixels, hence the division. A blur of 8 at scale 2 has
          // sigma 16 and step 8, so it reaches (48 + 8 + 1) / 2 = 28.5 units out.
          return grow(p.bounds, (3 * sigma + step + 1) / sc);
        } else if constexpr (std::is_same_v<T, PathFill>) {
          clip = p.clip;
          return p.path.bounds();
        } else if constexpr (std::is_same_v<T, GlyphRun>) {
          clip = p.clip;
          // Without a callback the run counts as empty, and its changes would show only as a small
          // patch at the origin.
          return glyphs ? glyphs(p, sc) : Bounds{};
        } else if constexpr (std::is_same_v<T, MonochromeSprite>) {
          clip = p.clip;
          // Turned about its centre: within the circle through its corners.
          const float r = std::hypot(p.bounds.width, p.bounds.height) / 2;
          // A 30 × 40 sprite has a diagonal of 50, so it takes a 50 × 50 square whatever its
          // angle.
          return {p.bounds.x + p.bounds.width / 2 - r, p.bounds.y + p.bounds.height / 2 - r, 2 * r, 2 * r};
        } else if constexpr (std::is_same_v<T, LayerBegin>) {
          clip = p.clip;
          // Stands for the whole group: items_of does not look at the footprints of the primitives
          // inside, so these bounds must enclose them.
          return p.transform.apply(p.bounds);
        } else {
          return Bounds{};
        }
      },
      prim);
  Bounds out = grow(b, pad);
  // The clip grows by the same pad, as its edge is softened too.
  if (clip) out = intersection(out, grow(*clip, pad));
  return out;
}

std::vector<Item> items_of(const std::vector<Primitive>& prims, float sc, const GlyphFootprint& glyphs) {
  std::vector<Item> items;
  for (std::size_t i = 0; i < prims.size();) {
    Item it{i, i + 1, footprint(prims[i], sc, glyphs)};
    if (std::holds_alternative<LayerBegin>(prims[i])) {
      // Counts nested layers, so the group ends at its own LayerEnd, or at the end of the list if
      // there is none.
      int depth = 1;
      while (it.end < prims.size() && depth > 0) {
        if (std::holds_alternative<LayerBegin>(prims[it.end])) ++depth;
        if (std::holds_alternative<LayerEnd>(prims[it.end])) --depth;
        ++it.end;
      }
    }
    items.push_back(it);
    i = it.end;
  }
  return items;
}

bool same_item(const std::vector<Primitive>& old_prims, const Item& a, const std::vector<Primitive>& new_prims,
               const Item& b) {
  // The length is compared first because std::equal takes the second range to be as long as the
  // first. Positions in the lists do not matter, so an item shifted by an insertion still matches.
  return a.end - a.begin == b.end - b.begin &&
         std::equal(old_prims.begin() + static_cast<std::ptrdiff_t>(a.begin),
                    old_prims.begin() + static_cast<std::ptrdiff_t>(a.end),
                    new_prims.begin() + static_cast<std::ptrdiff_t>(b.begin));
}

bool same_items(const std::vector<Primitive>& old_prims, std::span<const Item> old_items,
                const std::vector<Primitive>& prims, std::span<const Item> next) {
  if (old_items.size() != next.size()) return false;
  for (std::size_t i = 0; i < next.size(); ++i)
    if (!same_item(old_prims, old_items[i], prims, next[i])) return false;
  return true;
}

// Walks both lists once and looks a short way ahead at each mismatch, which bounds the cost but
// may report more than the smallest difference. Two swapped items still count as a change: the one
// skipped on the old side turns up again as unmatched on the new side, so a new stacking order is
// redrawn.
std::vector<Bounds> changes(const std::vector<Primitive>& old_prims, std::span<const Item> old_items,
                            const std::vector<Primitive>& next, std::span<const Item> next_items) {
  const auto same = [&](std::size_t a, std::size_t b) { return same_item(old_prims, old_items[a], next, next_items[b]); };
  constexpr std::size_t kLookahead = 8;
  std::vector<Bounds> out;
  const std::size_t na = old_items.size(), nb = next_items.size();
  std::size_t a = 0, b = 0;
  while (a < na && b < nb) {
    if (same(a, b)) {
      ++a;
      ++b;
      continue;
    }
    // Skip k old items, k new ones, or k of both, whichever meets again first.
    std::size_t skip_a = 1, skip_b = 1;
    for (std::size_t k = 1; k <= kLookahead; ++k) {
      if (a + k < na && same(a + k, b)) {
        skip_a = k;
        skip_b = 0;
        break;
      }
      // From A B C to A X B C, the mismatch is B against X; with k = 1 the old B meets the new B,
      // so only X is reported.
      if (b + k < nb && same(a, b + k)) {
        skip_a = 0;
        skip_b = k;
        break;
      }
      if (a + k < na && b + k < nb && same(a + k, b + k)) {
        skip_a = skip_b = k;
        break;
      }
    }
    // Old footprints count as well, since what an item used to cover has to be repainted.
    for (std::size_t k = 0; k < skip_a; ++k) out.push_back(old_items[a + k].footprint);
    for (std::size_t k = 0; k < skip_b; ++k) out.push_back(next_items[b + k].footprint);
    a += skip_a;
    b += skip_b;
  }
  for (; a < na; ++a) out.push_back(old_items[a].footprint);
  for (; b < nb; ++b) out.push_back(next_items[b].footprint);
  return out;
}

std::optional<DeviceRect> device_rect(const Bounds& d, float sc, int dw, int dh) {
  const int x0 = std::max(0, static_cast<int>(std::floor(d.x * sc)) - 1);
  const int y0 = std::max(0, static_cast<int>(std::floor(d.y * sc)) - 1);
  const int x1 = std::min(dw, static_cast<int>(std::ceil((d.x + d.width) * sc)) + 1);
  const int y1 = std::min(dh, static_cast<int>(std::ceil((d.y + d.height) * sc)) + 1);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  // Flips y: on a target 100 high at scale 1, a box at y 10 of height 20 spans rows 9 to 31 from
  // the top, so it starts at 100 - 31 = 69 from the bottom and is 22 high.
  return DeviceRect{x0, dh - y1, x1 - x0, y1 - y0};
}

std::vector<DeviceRect> device_rects_of(std::span<const Item> items, float sc, int dw, int dh) {
  std::vector<DeviceRect> rects;
  for (const Item& it : items)
    if (const auto r = device_rect(it.footprint, sc, dw, dh)) rects.push_back(*r);
  return rects;
}

namespace {

long device_area(const DeviceRect& r) { return static_cast<long>(r.width) * r.height; }

long device_area(std::span<const DeviceRect> rects) {
  long a = 0;
  for (const DeviceRect& r : rects) a += device_area(r);
  return a;
}

}  // namespace

std::vector<DeviceRect> device_rects(const std::vector<Bounds>& damage, float sc, int dw, int dh) {
  std::vector<DeviceRect> rects;
  for (const Bounds& d : damage)
    if (const auto r = device_rect(d, sc, dw, dh)) rects.push_back(*r);
  const auto join = [](const DeviceRect& a, const DeviceRect& b) {
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return DeviceRect{x0, y0, std::max(a.x + a.width, b.x + b.width) - x0, std::max(a.y + a.height, b.y + b.height) - y0};
  };
  // Starts over after each merge, since a grown rectangle may now suit one passed over before.
  // Every merge removes a rectangle, so the loop ends.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < rects.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < rects.size() && !merged; ++j) {
        const DeviceRect u = join(rects[i], rects[j]);
        // Two 100 × 100 squares 10 apart join, as 21000 is within 20000 + 4096; 200 apart they
        // would need 40000 and stay separate. With more than 8 rectangles any pair joins, so at
        // most 8 come out, and these may still overlap.
        if (device_area(u) <= device_area(rects[i]) + device_area(rects[j]) + 64 * 64 || rects.size() > 8) {
          rects[i] = u;
          rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        }
      }
    }
  }
  return rects;
}

std::vector<DeviceRect> tile_cover(std::span<const Item> items, float sc, int dw, int dh) {
  constexpr int kTile = 32;
  // Rounded up so a partial tile at the edge counts: a width of 100 gives 4 columns, the last only
  // 4 pixels wide.
  const int cols = (dw + kTile - 1) / kTile, rows = (dh + kTile - 1) / kTile;
  std::vector<std::uint8_t> touched(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
  const auto cell = [cols](int tx, int ty) {
    return static_cast<std::size_t>(ty) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(tx);
  };
  // The tiles of the same device pixels device_rects takes for a footprint.
  for (const DeviceRect& r : device_rects_of(items, sc, dw, dh)) {
    // The last pixel decides the last tile, so a rectangle ending exactly on a tile border does
    // not touch the next one.
    for (int ty = r.y / kTile; ty <= (r.y + r.height - 1) / kTile; ++ty)
      for (int tx = r.x / kTile; tx <= (r.x + r.width - 1) / kTile; ++tx) touched[cell(tx, ty)] = 1;
  }
  std::vector<DeviceRect> out;
  // Indices rather than pointers, because out may reallocate as it grows.
  std::vector<std::size_t> last_row;  // rectangles ending at the row of tiles before
  for (int ty = 0; ty < rows; ++ty) {
    std::vector<std::size_t> this_row;
    const int y0 = ty * kTile, y1 = std::min(dh, y0 + kTile);
    for (int tx = 0; tx < cols;) {
      if (touched[cell(tx, ty)] == 0) {
        ++tx;
        continue;
      }
      int end = tx;
      while (end < cols && touched[cell(end, ty)] != 0) ++end;
      const int x0 = tx * kTile, x1 = std::min(dw, end * kTile);
      // Only a run with exactly the same span is stretched upwards; any other starts a new
      // rectangle, which keeps the result disjoint.
      const auto same = std::find_if(last_row.begin(), last_row.end(),
                                     [&](std::size_t i) { return out[i].x == x0 && out[i].width == x1 - x0; });
      if (same != last_row.end()) {
        out[*same].height = y1 - out[*same].y;
        this_row.push_back(*same);
      } else {
        out.push_back(DeviceRect{x0, y0, x1 - x0, y1 - y0});
        this_row.push_back(out.size() - 1);
      }
      tx = end;
    }
    last_row = std::move(this_row);
  }
  return out;
}

// Cuts the holes out one after another, each from the pieces the last one left. An overlapped
// rectangle splits into at most four: full-width strips below and above the hole, and side pieces
// only as high as the overlap, so they do not overlap each other. A 100 × 100 square with a 50 ×
// 40 hole at (20, 30) leaves 3000 + 3000 + 800 + 1200 = 8000 pixels.
std::vector<DeviceRect> without(std::vector<DeviceRect> rects, std::span<const DeviceRect> holes) {
  for (const DeviceRect& h : holes) {
    std::vector<DeviceRect> out;
    for (const DeviceRect& r : rects) {
      const int x0 = std::max(r.x, h.x), x1 = std::min(r.x + r.width, h.x + h.width);
      const int y0 = std::max(r.y, h.y), y1 = std::min(r.y + r.height, h.y + h.height);
      if (x0 >= x1 || y0 >= y1) {
        out.push_back(r);
        continue;
      }
      if (r.y < y0) out.push_back({r.x, r.y, r.width, y0 - r.y});
      if (y1 < r.y + r.height) out.push_back({r.x, y1, r.width, r.y + r.height - y1});
      if (r.x < x0) out.push_back({r.x, y0, x0 - r.x, y1 - y0});
      if (x1 < r.x + r.width) out.push_back({x1, y0, r.x + r.width - x1, y1 - y0});
    }
    rects = std::move(out);
  }
  return rects;
}

Bounds logical(const DeviceRect& r, float sc, int dh) {
  // Undoes the flip of device_rect: y 69 and height 22 on 100 rows give a top of 9.
  return {static_cast<float>(r.x) / sc, static_cast<float>(dh - r.y - r.height) / sc, static_cast<float>(r.width) / sc,
          static_cast<float>(r.height) / sc};
}

// Needs the items in scene order. One that begins before `end` counts as below, even a group
// reaching past it; if all do, the result is the item count.
std::size_t first_above(std::span<const Item> items, std::size_t end) {
  std::size_t i = 0;
  while (i < items.size() && items[i].begin < end) ++i;
  return i;
}

bool covers_most(std::span<const DeviceRect> rects, int dw, int dh) {
  // Compares in integers, so exactly six tenths is not yet most. Areas are summed, so an overlap
  // counts twice.
  return device_area(rects) * 10 > static_cast<long>(dw) * dh * 6;
}

bool small_part(std::span<const DeviceRect> rects, int dw, int dh) {
  constexpr long kSmallChange = 8;
  return device_area(rects) * kSmallChange <= static_cast<long>(dw) * dh;
}

bool KeptItems::holds(const std::vector<Primitive>& next_prims, std::span<const Item> next) const {
  // Scale and target size take no part in this comparison.
  return valid && same_items(prims, items, next_prims, next);
}

std::vector<Bounds> KeptItems::changes_to(const std::vector<Primitive>& next_prims, std::span<const Item> next) const {
  return changes(prims, items, next_prims, next);
}

// Copies only the primitives from the first item to the last, so `next` must be a run of
// neighbouring items. Neither argument may refer to this object's own vectors, which are
// overwritten here.
void KeptItems::keep(const std::vector<Primitive>& next_prims, std::span<const Item> next, float scale, int dw,
                     int dh) {
  const std::size_t first = next.empty() ? 0 : next.front().begin;
  const std::size_t last = next.empty() ? 0 : next.back().end;
  prims.assign(next_prims.begin() + static_cast<std::ptrdiff_t>(first),
               next_prims.begin() + static_cast<std::ptrdiff_t>(last));
  items.assign(next.begin(), next.end());
  for (Item& it : items) {
    // Makes the indices fit the shortened copy: an item at 5 to 9 in a run starting at 5 becomes 0
    // to 4.
    it.begin -= first;
    it.end -= first;
  }
  cover = tile_cover(next, scale, dw, dh);
  valid = true;
}

void KeptItems::clear() {
  prims.clear();
  items.clear();
  cover.clear();
  valid = false;
}

bool LastFrame::matches(Size viewport, float scale, Rgba clear) const {
  return m_have && viewport == m_viewport && scale == m_scale && clear == m_clear;
}

std::vector<Bounds> LastFrame::changes_to(const std::vector<Primitive>& prims, std::span<const Item> next) const {
  return changes(m_primitives, m_items, prims, next);
}

std::size_t LastFrame::still_items(const std::vector<Primitive>& prims, std::span<const Item> next,
                                   std::size_t limit) const {
  std::size_t still = 0;
  // Stops at the first difference, so a match further up does not count.
  while (still < limit && still < next.size() && still < m_items.size() &&
         same_item(m_primitives, m_items[still], prims, next[still])) {
    ++still;
  }
  return still;
}

bool LastFrame::held_above(const std::vector<Primitive>& prims, std::span<const Item> next) const {
  if (!m_have || !m_backdrop_end) return false;
  const std::span<const Item> last(m_items);
  // If the backdrop was the top of the last frame, the remainder is empty and matches only an
  // empty `next`.
  return same_items(m_primitives, last.subspan(first_above(last, *m_backdrop_end)), prims, next);
}

// The items must index the scene's full primitive list, as they are stored without shifting,
// unlike in KeptItems::keep.
void LastFrame::record(const Scene& scene, std::vector<Item> items, Size viewport, float scale) {
  m_primitives = scene.primitives();
  m_items = std::move(items);
  m_backdrop_end = scene.backdrop_end();
  m_viewport = viewport;
  m_scale = scale;
  m_clear = scene.clear_color();
  m_have = true;
}

void LastFrame::forget() {
  m_have = false;
  // The lists are emptied too because changes_to and still_items do not check m_have: against
  // empty lists, everything is changed and nothing is still.
  m_primitives.clear();
  m_items.clear();
  m_backdrop_end.reset();
}

}  // namespace qh_gui::detail
