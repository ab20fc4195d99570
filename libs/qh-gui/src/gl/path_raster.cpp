// Scanline coverage of polygons.
#include "path_raster.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qh_gui::detail {

namespace {

// Sub-scanlines per pixel row. Vertical coverage is sampled in steps of 1/16, while horizontal
// coverage comes from the fractional span ends.
constexpr int kSamples = 16;

// Stored with y0 < y1 whichever way the contour ran; dir keeps the original direction, 1 for
// increasing y and -1 for decreasing, so windings can still be summed.
struct Edge {
  float x0, y0, x1, y1;
  int dir;
};

// Adds to each cell its overlap with a..b, times weight. A span from 1.25 to 3.5 gives cell 1
// 0.75, cell 2 a full 1 and cell 3 0.5 of the weight.
void add_span(std::vector<float>& acc, float a, float b, float weight) {
  const float w = static_cast<float>(acc.size());
  a = std::clamp(a, 0.0f, w);
  b = std::clamp(b, 0.0f, w);
  if (b <= a) return;
  const auto i0 = static_cast<std::size_t>(a);
  const auto i1 = static_cast<std::size_t>(b);
  if (i0 == i1) {
    acc[i0] += (b - a) * weight;
    return;
  }
  acc[i0] += (static_cast<float>(i0 + 1) - a) * weight;
  for (std::size_t i = i0 + 1; i < i1; ++i) acc[i] += weight;
  // A span clamped to the right border has i1 == acc.size(), one past the last cell.
  if (i1 < acc.size()) acc[i1] += (b - static_cast<float>(i1)) * weight;
}

}  // namespace

CoverageMask rasterize_path(const std::vector<std::vector<Point>>& contours, FillRule rule, const Bounds& limit) {
  CoverageMask mask;
  std::vector<Edge> edges;
  float x0 = std::numeric_limits<float>::max(), y0 = x0;
  float x1 = std::numeric_limits<float>::lowest(), y1 = x1;
  for (const auto& c : contours) {
    for (std::size_t i = 0; i < c.size(); ++i) {
      const Point a = c[i];
      // The modulo closes the contour by joining the last point to the first.
      const Point b = c[(i + 1) % c.size()];
      x0 = std::min(x0, a.x), y0 = std::min(y0, a.y), x1 = std::max(x1, a.x), y1 = std::max(y1, a.y);
      // Horizontal edges would divide by zero in the crossing formula. Their points have already
      // widened the bounds.
      if (a.y == b.y) continue;
      if (a.y < b.y) {
        edges.push_back({a.x, a.y, b.x, b.y, 1});
      } else {
        edges.push_back({b.x, b.y, a.x, a.y, -1});
      }
    }
  }
  // Also keeps the initial extreme bounds from reaching the int casts below.
  if (edges.empty()) return mask;
  // Rounding outward keeps partly covered border pixels: x from 2.3 to 5.1 gives columns 2 to 5,
  // width 4.
  const int ix0 = static_cast<int>(std::floor(std::max(x0, limit.x)));
  const int iy0 = static_cast<int>(std::floor(std::max(y0, limit.y)));
  const int ix1 = static_cast<int>(std::ceil(std::min(x1, limit.x + limit.width)));
  const int iy1 = static_cast<int>(std::ceil(std::min(y1, limit.y + limit.height)));
  if (ix1 <= ix0 || iy1 <= iy0) return mask;
  mask.x = ix0;
  mask.y = iy0;
  mask.width = ix1 - ix0;
  mask.height = iy1 - iy0;
  mask.pixels.assign(static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height), 0);
  // Ordering by upper end lets the row loop stop at the first edge that starts below the row.
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });
  std::vector<float> acc(static_cast<std::size_t>(mask.width));
  std::vector<std::pair<float, int>> crossings;
  std::vector<const Edge*> active;
  const float weight = 1.0f / kSamples;
  for (int row = 0; row < mask.height; ++row) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float top = static_cast<float>(iy0 + row);
    active.clear();
    for (const Edge& e : edges) {
      if (e.y0 >= top + 1) break;
      if (e.y1 > top) active.push_back(&e);
    }
    for (int s = 0; s < kSamples; ++s) {
      const float sy = top + (static_cast<float>(s) + 0.5f) / kSamples;
      crossings.clear();
      for (const Edge* e : active) {
        // The half-open range counts a vertex shared by two stacked edges once, not twice.
        if (sy < e->y0 || sy >= e->y1) continue;
        const float x = e->x0 + (sy - e->y0) * (e->x1 - e->x0) / (e->y1 - e->y0);
        // Crossings outside the mask are kept because they still affect the winding; add_span
        // clamps their x.
        crossings.emplace_back(x - static_cast<float>(ix0), e->dir);
      }
      std::sort(crossings.begin(), crossings.end());
      int winding = 0;
      // Each crossing opens the interval up to the next one, so the last needs no step.
      for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
        winding += crossings[i].second;
        const bool inside = rule == FillRule::NonZero ? winding != 0 : (winding & 1) != 0;
        if (inside) add_span(acc, crossings[i].first, crossings[i + 1].first, weight);
      }
    }
    std::uint8_t* out = mask.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(mask.width);
    for (std::size_t i = 0; i < acc.size(); ++i) {
      // Eight of 16 samples fully covered give 0.5 * 255 = 127.5, stored as 128.
      out[i] = static_cast<std::uint8_t>(std::lround(std::clamp(acc[i], 0.0f, 1.0f) * 255.0f));
    }
  }
  return mask;
}

}  // namespace qh_gui::detail
