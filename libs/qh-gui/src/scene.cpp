// The scene's primitives, clip and opacity stacks, and path geometry.
#include "qh_gui/scene.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

namespace qh_gui {

namespace {

// The result always holds a value: rectangles that miss each other give a width or height of 0,
// not nullopt, which is why callers dereference it unchecked and test the size instead. For x
// ranges 0 to 10 and 20 to 25, x0 is 20 and x1 is 10, so the width is 0.
std::optional<Bounds> intersect(const Bounds& a, const Bounds& b) {
  const float x0 = std::max(a.x, b.x);
  const float y0 = std::max(a.y, b.y);
  const float x1 = std::min(a.x + a.width, b.x + b.width);
  const float y1 = std::min(a.y + a.height, b.y + b.height);
  return Bounds{x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

Rgba faded(Rgba c, float opacity) {
  c.a *= opacity;
  return c;
}

// Interpolated premultiplied, as CSS does, then returned straight.
Rgba mix_premultiplied(const Rgba& c0, const Rgba& c1, float t) {
  // From opaque red to fully transparent black at t = 0.5, alpha is 0.5 and the weighted red is
  // 0.5, so dividing gives red 1 again: the blend fades without darkening. When both ends are
  // transparent there is nothing to divide by, and the channels become 0.
  const float a = c0.a + (c1.a - c0.a) * t;
  const auto ch = [&](float v0, float v1) {
    const float v = v0 * c0.a + (v1 * c1.a - v0 * c0.a) * t;
    return a > 0 ? v / a : 0.0f;
  };
  return Rgba{ch(c0.r, c1.r), ch(c0.g, c1.g), ch(c0.b, c1.b), a};
}

// Needs the stops in rising order of position, which drawn_stops ensures. Before the first stop
// and after the last, the end colours carry on.
Rgba color_on_stops(const std::vector<GradientStop>& stops, float t) {
  if (stops.empty()) return {};
  if (t <= stops.front().position) return stops.front().color;
  for (std::size_t i = 1; i < stops.size(); ++i) {
    const GradientStop& a = stops[i - 1];
    const GradientStop& b = stops[i];
    // The strict comparison steps over two stops at one position, which makes a hard edge. With
    // stops at 0, 0.5, 0.5 and 1, t = 0.5 passes both middle stops and starts from the second
    // one's colour.
    if (t < b.position) {
      const float span = b.position - a.position;
      return mix_premultiplied(a.color, b.color, span > 0 ? (t - a.position) / span : 1.0f);
    }
  }
  return stops.back().color;
}

// The overloads of fade give each primitive type its own way to take on an opacity, so end_layer
// can visit a group without knowing what is in it. They multiply into what is there, so repeated
// fades compound.
void fade(Quad& q, float o) {
  if (auto* c = std::get_if<Rgba>(&q.background)) {
    *c = faded(*c, o);
  } else if (auto* g = std::get_if<LinearGradient>(&q.background)) {
    g->from.color = faded(g->from.color, o);
    g->to.color = faded(g->to.color, o);
  } else if (auto* css = std::get_if<CssGradient>(&q.background)) {
    for (GradientStop& s : css->stops) s.color = faded(s.color, o);
  }
  q.border_color = faded(q.border_color, o);
}
void fade(Shadow& s, float o) { s.color = faded(s.color, o); }
void fade(PathFill& p, float o) { p.color = faded(p.color, o); }
void fade(GlyphRun& r, float o) { r.color = faded(r.color, o); }
void fade(ImageSprite& i, float o) { i.opacity *= o; }
void fade(MonochromeSprite& m, float o) { m.tint = faded(m.tint, o); }
// Fading a nested layer's beginning is enough for its whole group, and end_layer relies on this by
// not listing the items inside it.
void fade(LayerBegin& l, float o) { l.opacity *= o; }
void fade(LayerEnd&, float) {}

Bounds clipped(Bounds b, const std::optional<Bounds>& clip) { return clip ? *intersect(b, *clip) : b; }

// What a primitive may cover, generously.
Bounds visual_bounds(const Primitive& prim) {
  return std::visit(
      [](const auto& p) -> Bounds {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, Quad> || std::is_same_v<T, ImageSprite>) {
          return clipped(p.bounds, p.clip);
        } else if constexpr (std::is_same_v<T, Shadow>) {
          // The blur is taken to reach three radii past the box, the same distance push_shadow
          // uses for culling, with one unit to spare.
          const float m = 3 * p.blur_radius + 1;
          return clipped({p.bounds.x - m, p.bounds.y - m, p.bounds.width + 2 * m, p.bounds.height + 2 * m}, p.clip);
        } else if constexpr (std::is_same_v<T, PathFill>) {
          const Bounds b = p.path.bounds();
          return clipped({b.x - 1, b.y - 1, b.width + 2, b.height + 2}, p.clip);
        } else if constexpr (std::is_same_v<T, GlyphRun>) {
          // The extremes start reversed so that the first glyph sets both. This needs at least one
          // glyph, which push_glyph_run makes sure of. At font size 10 with pens from 0 to 50, the
          // box runs from 5 left of the first pen to 15 past the last, and from 15 above the
          // baseline to 7 below.
          float x0 = std::numeric_limits<float>::max(), x1 = std::numeric_limits<float>::lowest();
          for (const PositionedGlyph& g : p.glyphs) x0 = std::min(x0, g.position.x), x1 = std::max(x1, g.position.x);
          const float s = p.font_size;
          return clipped({p.origin.x + x0 - s / 2, p.origin.y - 1.5f * s, x1 - x0 + 2 * s, 2.2f * s}, p.clip);
        } else if constexpr (std::is_same_v<T, MonochromeSprite>) {
          // Half the diagonal reaches every corner from the centre, so the square holds the box
          // however it is turned. A 6 by 8 sprite has r = 5 and gets a 10 by 10 square.
          const float r = std::hypot(p.bounds.width, p.bounds.height) / 2;
          const float cx = p.bounds.x + p.bounds.width / 2, cy = p.bounds.y + p.bounds.height / 2;
          return clipped({cx - r, cy - r, 2 * r, 2 * r}, p.clip);
        } else if constexpr (std::is_same_v<T, LayerBegin>) {
          // Layers close innermost first, so end_layer has already filled in the bounds of a
          // nested layer by the time the outer one asks.
          return clipped(p.transform.apply(p.bounds), p.clip);
        } else {
          return Bounds{};
        }
      },
      prim);
}

// Rectangles that only share an edge do not overlap, nor does an empty one with anything.
bool overlap(const Bounds& a, const Bounds& b) {
  const Bounds c = *intersect(a, b);
  return c.width > 0 && c.height > 0;
}

// An empty rectangle is passed over instead of united, so a running total that starts as Bounds{}
// is not stretched to the origin.
Bounds unite_drawn(const Bounds& a, const Bounds& b) {
  if (a.width <= 0 || a.height <= 0) return b;
  if (b.width <= 0 || b.height <= 0) return a;
  const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  return {x0, y0, std::max(a.x + a.width, b.x + b.width) - x0, std::max(a.y + a.height, b.y + b.height) - y0};
}

// Whether anything in `items` reaches into one of the mask's rounded corners.
bool reaches_a_corner(const RoundedRect& mask, const std::vector<Bounds>& items) {
  const Bounds& m = mask.bounds;
  const Corners& r = mask.radii;
  // Each corner is tested as the whole square its arc lies in. An item touching only the part
  // inside the arc still counts, so the answer errs towards yes.
  const Bounds corners[] = {{m.x, m.y, r.top_left, r.top_left},
                            {m.x + m.width - r.top_right, m.y, r.top_right, r.top_right},
                            {m.x + m.width - r.bottom_right, m.y + m.height - r.bottom_right, r.bottom_right, r.bottom_right},
                            {m.x, m.y + m.height - r.bottom_left, r.bottom_left, r.bottom_left}};
  for (const Bounds& c : corners) {
    if (c.width <= 0) continue;
    for (const Bounds& b : items)
      if (overlap(b, c)) return true;
  }
  return false;
}

// Where a glyph run's ink is, as fonts draw: from the first pen position to an
// em past the last, an em and a fifth above the baseline to two fifths below.
Bounds ink_estimate(const GlyphRun& run) {
  // Without glyphs the extremes below would keep their starting values and give a meaningless box.
  if (run.glyphs.empty()) return {};
  float x0 = std::numeric_limits<float>::max(), x1 = std::numeric_limits<float>::lowest();
  for (const PositionedGlyph& g : run.glyphs) x0 = std::min(x0, g.position.x), x1 = std::max(x1, g.position.x);
  const float s = run.font_size;
  return {run.origin.x + x0, run.origin.y - 1.2f * s, x1 - x0 + s, 1.6f * s};
}

// Takes the mask's rounded corners into the quads of a group that reach into
// them, when that draws the same as masking: each such quad is borderless,
// shares the corner point of every rounded corner it reaches into, and is at
// least as wide and high as the two radii of a side, so the corner's arc is
// its own. Corners it shares round with the larger radius. False (nothing
// changed) when anything else reaches a corner.
bool round_quads_into_corners(const RoundedRect& mask, std::span<Primitive> group, const std::vector<std::size_t>& items,
                              const std::vector<Bounds>& covered) {
  // `items` holds indices into `group`, and `covered` runs parallel to `items`, not to `group`.
  const Bounds& m = mask.bounds;
  const Corners& r = mask.radii;
  // All the four-element arrays here share one order, clockwise from the top left, which is also
  // the order Corners is built in below. They are indexed together by c, so a change to one must
  // be made to all.
  const float radius[] = {r.top_left, r.top_right, r.bottom_right, r.bottom_left};
  const Bounds corners[] = {{m.x, m.y, r.top_left, r.top_left},
                            {m.x + m.width - r.top_right, m.y, r.top_right, r.top_right},
                            {m.x + m.width - r.bottom_right, m.y + m.height - r.bottom_right, r.bottom_right, r.bottom_right},
                            {m.x, m.y + m.height - r.bottom_left, r.bottom_left, r.bottom_left}};
  const Point points[] = {{m.x, m.y}, {m.x + m.width, m.y}, {m.x + m.width, m.y + m.height}, {m.x, m.y + m.height}};
  const float wide = std::max(r.top_left + r.top_right, r.bottom_left + r.bottom_right);
  const float high = std::max(r.top_left + r.bottom_left, r.top_right + r.bottom_right);
  // New radii are gathered first and written only once every item has passed, so a refusal halfway
  // leaves the group as it was.
  std::vector<std::pair<std::size_t, Corners>> rounded;
  for (std::size_t k = 0; k < items.size(); ++k) {
    // Text by where its glyphs start: padding keeps it out of the corners,
    // though its generous bounds reach in.
    const auto* run = std::get_if<GlyphRun>(&group[items[k]]);
    const Bounds reach = run != nullptr ? clipped(ink_estimate(*run), run->clip) : covered[k];
    std::array<bool, 4> reaches{};
    bool any = false;
    for (std::size_t c = 0; c < 4; ++c) {
      reaches[c] = corners[c].width > 0 && overlap(reach, corners[c]);
      any = any || reaches[c];
    }
    // Items clear of the rounded corners look the same with or without the mask and stay as they
    // are.
    if (!any) continue;
    const auto* q = std::get_if<Quad>(&group[items[k]]);
    // Text, images, paths and nested layers that reach a corner end up here as not being quads,
    // and the caller then keeps the layer.
    if (q == nullptr || q->border_widths != Edges{} || q->bounds.width < wide || q->bounds.height < high) return false;
    const Bounds& b = q->bounds;
    const Point own[] = {{b.x, b.y}, {b.x + b.width, b.y}, {b.x + b.width, b.y + b.height}, {b.x, b.y + b.height}};
    const Corners qr = q->corner_radii.clamped_to(b.size());
    float out[] = {qr.top_left, qr.top_right, qr.bottom_right, qr.bottom_left};
    for (std::size_t c = 0; c < 4; ++c) {
      if (!reaches[c]) continue;
      // The comparison is exact: a quad whose corner is off by any fraction would round at a
      // different place than the mask does.
      if (own[c].x != points[c].x || own[c].y != points[c].y) return false;
      out[c] = std::max(out[c], radius[c]);
    }
    const Corners radii{out[0], out[1], out[2], out[3]};
    // Clamping would shrink the radii and the arc would no longer follow the mask. On a quad 20
    // wide, its own top left radius of 15 and a mask radius of 8 at the top right add up to 23, so
    // the group keeps its layer.
    if (radii.clamped_to(b.size()) != radii) return false;
    rounded.emplace_back(items[k], radii);
  }
  for (const auto& [i, radii] : rounded) std::get<Quad>(group[i]).corner_radii = radii;
  return true;
}

// Whether two of `items` overlap (many items are taken to).
bool any_overlap(const std::vector<Bounds>& items) {
  // Bounds the pairwise search to 2016 comparisons. Answering yes needlessly costs a layer, while
  // a wrong no would change how a translucent group looks.
  if (items.size() > 64) return true;
  for (std::size_t i = 0; i < items.size(); ++i)
    for (std::size_t j = i + 1; j < items.size(); ++j)
      if (overlap(items[i], items[j])) return true;
  return false;
}

// Atomic, so images made on different threads still get different ids. Counting starts at 1, so
// the first image does not get 0.
std::atomic<std::uint64_t> g_next_image_id{1};

}  // namespace

bool RoundedRect::contains(Point p) const {
  if (!bounds.contains(p)) return false;
  // Uses the radii after scaling, so neighbouring arcs do not run into each other along a side.
  const Corners r = radii.clamped_to(bounds.size());
  const float x0 = bounds.x, y0 = bounds.y, x1 = bounds.x + bounds.width, y1 = bounds.y + bounds.height;
  // The corner whose square `p` is in, by its arc's centre and radius.
  const auto within = [&p](float cx, float cy, float radius) {
    // Compares squares and so needs no root. In a 10 by 10 box with radius 4, the point (1, 1) is
    // 18 from the centre (4, 4) in squared distance, more than 16, and so is outside.
    return (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy) <= radius * radius;
  };
  if (p.x < x0 + r.top_left && p.y < y0 + r.top_left) return within(x0 + r.top_left, y0 + r.top_left, r.top_left);
  if (p.x > x1 - r.top_right && p.y < y0 + r.top_right) return within(x1 - r.top_right, y0 + r.top_right, r.top_right);
  if (p.x > x1 - r.bottom_right && p.y > y1 - r.bottom_right)
    return within(x1 - r.bottom_right, y1 - r.bottom_right, r.bottom_right);
  if (p.x < x0 + r.bottom_left && p.y > y1 - r.bottom_left)
    return within(x0 + r.bottom_left, y1 - r.bottom_left, r.bottom_left);
  return true;
}

// Negative radii become 0, then one common factor shrinks all four until every side has room for
// its two, which keeps their proportions. A 100 by 40 box with radii of 30 fits across, but needs
// 60 down its sides, so the factor is 2/3 and each radius becomes 20.
Corners Corners::clamped_to(Size size) const {
  Corners c{std::max(0.0f, top_left), std::max(0.0f, top_right), std::max(0.0f, bottom_right),
            std::max(0.0f, bottom_left)};
  float f = 1.0f;
  const auto limit = [&f](float side, float a, float b) {
    // The second test keeps a negative side with two zero radii from dividing by zero. A negative
    // side counts as 0 and brings the factor to 0.
    if (a + b > side && a + b > 0) f = std::min(f, std::max(0.0f, side) / (a + b));
  };
  limit(size.width, c.top_left, c.top_right);
  limit(size.width, c.bottom_left, c.bottom_right);
  limit(size.height, c.top_left, c.bottom_left);
  limit(size.height, c.top_right, c.bottom_right);
  return Corners{c.top_left * f, c.top_right * f, c.bottom_right * f, c.bottom_left * f};
}

Rgba LinearGradient::color_at(const Bounds& box, Point p) const {
  // An angle of 0 points up and 90 to the right, since y grows downwards.
  const float rad = angle * std::numbers::pi_v<float> / 180.0f;
  float dx = std::sin(rad);
  float dy = -std::cos(rad);
  // The direction is squeezed along the shorter side, so the angle is relative to the box's shape.
  // At 45 degrees in a 200 by 100 box, dx stays 0.707 and dy goes from -0.707 to -0.354.
  // CssGradient does not do this, so the two classes draw the same angle differently.
  if (box.width > box.height) {
    dy *= box.height / box.width;
  } else if (box.height > 0) {
    dx *= box.width / box.height;
  }
  const float len = std::hypot(dx, dy);
  float t = len > 0 ? ((p.x - (box.x + box.width / 2)) * dx + (p.y - (box.y + box.height / 2)) * dy) / len : 0;
  // Turns the signed distance from the centre into a fraction of the side the direction mostly
  // follows. At 90 degrees in a box 100 wide, the right edge is 50 from the centre and gives (50 +
  // 50) / 100 = 1.
  if (std::fabs(dx) > std::fabs(dy)) {
    t = (t + box.width / 2) / box.width;
  } else {
    t = (t + box.height / 2) / box.height;
  }
  const float span = to.position - from.position;
  // Two stops at the same position make a sharp step there instead of a division by zero.
  t = span != 0 ? (t - from.position) / span : (t < from.position ? 0.0f : 1.0f);
  return mix_premultiplied(from.color, to.color, std::clamp(t, 0.0f, 1.0f));
}

std::vector<GradientStop> CssGradient::drawn_stops() const {
  std::vector<GradientStop> out = stops;
  // A stop placed before its predecessor is moved up to it, so 0, 0.6, 0.4 becomes 0, 0.6, 0.6.
  // color_on_stops depends on this order.
  for (std::size_t i = 1; i < out.size(); ++i) out[i].position = std::max(out[i].position, out[i - 1].position);
  // An empty list also leaves here, before front() and back() are called on it.
  if (out.size() <= kMaxStops) return out;
  std::vector<GradientStop> even;
  const float p0 = out.front().position, p1 = out.back().position;
  for (std::size_t i = 0; i < kMaxStops; ++i) {
    // Samples the whole range evenly, both ends included. Edges sharper than the sample spacing
    // come out softened.
    const float p = p0 + (p1 - p0) * static_cast<float>(i) / static_cast<float>(kMaxStops - 1);
    even.push_back({color_on_stops(out, p), p});
  }
  return even;
}

Rgba CssGradient::color_at(const Bounds& box, Point p) const {
  const float rad = angle * std::numbers::pi_v<float> / 180.0f;
  const float dx = std::sin(rad), dy = -std::cos(rad);
  // The length of the gradient line is such that 0 and 1 fall on the box's corners at slanted
  // angles. For 200 by 100 at 45 degrees it is 141.4 + 70.7 = 212.1, and the top right corner,
  // 106.07 along from the centre, gets 0.5 + 0.5 = 1.
  const float len = std::fabs(box.width * dx) + std::fabs(box.height * dy);
  const float t = len > 0 ? ((p.x - (box.x + box.width / 2)) * dx + (p.y - (box.y + box.height / 2)) * dy) / len + 0.5f
                          : 0.5f;
  // Goes through drawn_stops, not the raw stops, so the colour includes the reordering and any
  // resampling. The list is rebuilt on each call.
  return color_on_stops(drawn_stops(), t);
}

// -- Path ----------------------------------------------------------------------

Path& Path::move_to(Point p) {
  // The building methods only record commands. Where a segment starts and how an arc bends is
  // worked out in flatten.
  m_commands.push_back({Verb::Move, p});
  return *this;
}

Path& Path::line_to(Point p) {
  m_commands.push_back({Verb::Line, p});
  return *this;
}

Path& Path::arc_to(Point to, float radius, ArcSize size, ArcSweep sweep) {
  m_commands.push_back({Verb::Arc, to, radius, size, sweep});
  return *this;
}

Path& Path::close() {
  m_commands.push_back({Verb::Close});
  return *this;
}

namespace {

// Appends the points after `from`, ending at the arc's end. The centre is found from the two end
// points, working relative to the middle of the chord.
void flatten_arc(Point from, const Path::Command& c, float tolerance, std::vector<Point>& out) {
  const Point to = c.to;
  float r = std::fabs(c.radius);
  // With no radius, or with both ends in one place, there is no arc to find, and d2 could be 0 in
  // the division below. The arc becomes a straight line.
  if (r <= 0 || (from.x == to.x && from.y == to.y)) {
    out.push_back(to);
    return;
  }
  const float hx = (from.x - to.x) / 2;
  const float hy = (from.y - to.y) / 2;
  const float d2 = hx * hx + hy * hy;
  if (d2 > r * r) r = std::sqrt(d2);  // too small to reach: scaled up as SVG does
  // Rounding after the radius was scaled up can leave this slightly below 0, which the root could
  // not take.
  const float num = std::max(0.0f, r * r - d2);
  float coef = std::sqrt(num / d2);
  // Two circles pass through both points, and the sign picks one. From (0, 0) to (2, 0) with
  // radius 1.414, the small clockwise arc keeps coef at 1, puts the centre at (1, 1) and turns
  // from -135 to -45 degrees.
  if ((c.size == ArcSize::Large) == (c.sweep == ArcSweep::Clockwise)) coef = -coef;
  const float cxp = coef * hy;
  const float cyp = -coef * hx;
  const float cx = cxp + (from.x + to.x) / 2;
  const float cy = cyp + (from.y + to.y) / 2;
  const float a0 = std::atan2((hy - cyp) / r, (hx - cxp) / r);
  const float a1 = std::atan2((-hy - cyp) / r, (-hx - cxp) / r);
  constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;
  float delta = a1 - a0;
  // atan2 wraps at half a turn, so the difference may have the wrong sign for the sweep. Clockwise
  // from 170 to -170 degrees gives -340, and a full turn added makes it 20.
  if (c.sweep == ArcSweep::Clockwise && delta < 0) delta += kTwoPi;
  if (c.sweep == ArcSweep::CounterClockwise && delta > 0) delta -= kTwoPi;
  const float tol = std::clamp(tolerance, 0.001f, r);
  // The widest angle whose chord stays within tol of the arc. With r = 10 and tol = 0.1 it is
  // about 0.283, so a quarter turn takes 6 segments.
  const float step = 2 * std::acos(1 - tol / r);
  const int n = std::clamp(static_cast<int>(std::ceil(std::fabs(delta) / std::max(step, 1e-3f))), 1, 4096);
  for (int i = 1; i < n; ++i) {
    const float a = a0 + delta * static_cast<float>(i) / static_cast<float>(n);
    out.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  // The end is added as given, not computed from the angle, so the next segment joins without a
  // rounding gap.
  out.push_back(to);
}

}  // namespace

std::vector<std::vector<Point>> Path::flatten(float tolerance) const {
  std::vector<std::vector<Point>> contours;
  std::vector<Point> cur;
  Point start{};
  // A contour needs two points, so a lone move leaves nothing behind. The clear() matters after
  // the move too, because a moved-from vector has no guaranteed contents.
  const auto finish = [&] {
    if (cur.size() >= 2) contours.push_back(std::move(cur));
    cur.clear();
  };
  for (const Command& c : m_commands) {
    switch (c.verb) {
      case Verb::Move:
        finish();
        start = c.to;
        cur.push_back(c.to);
        break;
      case Verb::Line:
        // Lets a path begin without a move: its first segment then starts from the origin.
        if (cur.empty()) cur.push_back(start);
        cur.push_back(c.to);
        break;
      case Verb::Arc:
        if (cur.empty()) cur.push_back(start);
        flatten_arc(cur.back(), c, tolerance, cur);
        break;
      case Verb::Close: {
        // The start point is not repeated at the end of the contour, so closed and open contours
        // look alike in the result. It opens the next contour instead, and a segment following the
        // close continues from there.
        finish();
        cur.push_back(start);
        break;
      }
    }
  }
  finish();
  return contours;
}

Bounds Path::bounds() const {
  float x0 = std::numeric_limits<float>::max();
  float y0 = x0;
  float x1 = std::numeric_limits<float>::lowest();
  float y1 = x1;
  // Flattens the whole path on every call, and push_path and visual_bounds each ask for it. Chords
  // may cut slightly inside a curve, which the extra unit in visual_bounds makes up for.
  for (const auto& contour : flatten(0.1f)) {
    for (const Point& p : contour) {
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
  }
  // Still reversed means no contour had anything to measure.
  if (x0 > x1) return {};
  return Bounds{x0, y0, x1 - x0, y1 - y0};
}

// -- Images ----------------------------------------------------------------------

RenderImage::RenderImage(int width, int height, Format format, std::vector<std::uint8_t> pixels)
    : m_id(g_next_image_id.fetch_add(1, std::memory_order_relaxed)),
      m_width(std::max(0, width)),
      m_height(std::max(0, height)),
      m_format(format),
      m_pixels(std::move(pixels)) {
  // Brings the buffer to exactly the size the dimensions call for: surplus bytes are cut off and
  // missing ones become transparent.
  m_pixels.resize(byte_count(), 0);
}

std::size_t RenderImage::byte_count() const {
  // Widened before multiplying, so large dimensions do not overflow int.
  return static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) *
         (m_format == Format::Alpha8 ? 1u : 4u);
}

const std::vector<std::uint8_t>& RenderImage::pixels() const {
  // Pixels dropped by release_pixels are made again on first use. The returned reference is to the
  // member itself, so a later release empties what the caller holds.
  if (m_pixels.empty() && m_remake) {
    m_pixels = m_remake();
    // A remake that fails or comes out another size leaves the picture
    // transparent, never short of its size.
    if (m_pixels.size() != byte_count()) m_pixels.assign(byte_count(), 0);
  }
  return m_pixels;
}

void RenderImage::release_pixels() const {
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  // Images without a remake function keep their pixels, as nothing could restore them.
  if (m_remake) std::vector<std::uint8_t>().swap(m_pixels);
}

std::shared_ptr<const RenderImage> RenderImage::remakeable(int width, int height, std::vector<std::uint8_t> pixels,
                                                           std::function<std::vector<std::uint8_t>()> remake) {
  // Created non-const so that m_remake can be set, and handed out as const afterwards.
  auto image = std::make_shared<RenderImage>(width, height, Format::Rgba8Premultiplied, std::move(pixels));
  image->m_remake = std::move(remake);
  return image;
}

std::shared_ptr<const RenderImage> RenderImage::from_rgba(int width, int height, std::span<const std::uint8_t> pixels) {
  std::vector<std::uint8_t> out(pixels.begin(), pixels.end());
  for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
    const unsigned a = out[i + 3];
    // Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 = 100. At
    // alpha 255 the colour is unchanged.
    for (std::size_t k = 0; k < 3; ++k) out[i + k] = static_cast<std::uint8_t>((out[i + k] * a + 127) / 255);
  }
  return std::make_shared<const RenderImage>(width, height, Format::Rgba8Premultiplied, std::move(out));
}

std::shared_ptr<const RenderImage> RenderImage::from_premultiplied(int width, int height,
                                                                   std::vector<std::uint8_t> pixels) {
  return std::make_shared<const RenderImage>(width, height, Format::Rgba8Premultiplied, std::move(pixels));
}

std::shared_ptr<const RenderImage> RenderImage::from_alpha(int width, int height, std::vector<std::uint8_t> pixels) {
  return std::make_shared<const RenderImage>(width, height, Format::Alpha8, std::move(pixels));
}

// -- Scene ----------------------------------------------------------------------

void Scene::clear() {
  // Open layers hold indices into m_primitives, so the stacks have to be emptied along with it.
  m_primitives.clear();
  m_clips.clear();
  m_opacity.clear();
  m_layers.clear();
  m_backdrop_end.reset();
  m_clear_color = Rgba{0, 0, 0, 1};
}

void Scene::push_clip(Bounds bounds) {
  const std::optional<Bounds> now = current_clip();
  // Each entry is already cut to the ones below, so the top alone is the clip in force. A clip
  // outside the current one is stored as an empty rectangle, which hides everything, unlike
  // nullopt, which means no clip.
  m_clips.push_back({now ? *intersect(*now, bounds) : bounds, false});
}

void Scene::push_rounded_clip(const RoundedRect& clip) {
  if (!clip.is_rounded()) {
    push_clip(clip.bounds);
    return;
  }
  // The layer begins before the clip is pushed, so it carries the outer clip while its contents
  // carry the inner one. The flag set on the clip entry tells pop_clip to end the layer as well.
  begin_layer(LayerBegin{.mask = RoundedRect{clip.bounds, clip.radii.clamped_to(clip.bounds.size())},
                         .clip = current_clip()},
              false);
  push_clip(clip.bounds);
  m_clips.back().layer = true;
}

void Scene::pop_clip() {
  if (m_clips.empty()) return;
  const bool layer = m_clips.back().layer;
  m_clips.pop_back();
  if (layer) end_layer();
}

std::optional<Bounds> Scene::current_clip() const {
  if (m_clips.empty()) return std::nullopt;
  return m_clips.back().rect;
}

// Stores the product with everything below: pushing 0.5 twice leaves 0.25 on top.
void Scene::push_opacity(float opacity) { m_opacity.push_back(current_opacity() * std::clamp(opacity, 0.0f, 1.0f)); }

void Scene::pop_opacity() {
  if (!m_opacity.empty()) m_opacity.pop_back();
}

void Scene::push_layer(float opacity, const Transform& transform) {
  // A transform moves the contents after they are placed, so the outer clip rectangle cannot be
  // applied to them directly. The layer keeps that clip for itself and its contents start
  // unclipped.
  begin_layer(LayerBegin{.opacity = std::clamp(opacity, 0.0f, 1.0f), .transform = transform, .clip = current_clip()},
              !transform.is_identity());
}

void Scene::pop_layer() { end_layer(); }

void Scene::begin_layer(LayerBegin layer, bool unclipped_inside) {
  // Takes in the outer opacity before the fresh one is pushed below. The index recorded next is
  // where this LayerBegin will land.
  layer.opacity *= current_opacity();
  m_layers.push_back({m_primitives.size(), unclipped_inside});
  // Inside, opacity starts afresh (the group is composited with it), unless
  // nothing of it would show.
  m_opacity.push_back(layer.opacity > 0 ? 1.0f : 0.0f);
  if (unclipped_inside) m_clips.push_back({std::nullopt, false});
  m_primitives.emplace_back(std::move(layer));
}

// Closes the innermost layer and picks one of three outcomes: drop an empty or invisible group,
// keep the layer with its bounds filled in, or dissolve it into its items. Pops must mirror
// begin_layer, so opacities and clips pushed inside have to be popped before this.
void Scene::end_layer() {
  if (m_layers.empty()) return;
  const OpenLayer open = m_layers.back();
  m_layers.pop_back();
  if (!m_opacity.empty()) m_opacity.pop_back();
  if (open.own_clip && !m_clips.empty()) m_clips.pop_back();
  const auto begin = static_cast<std::ptrdiff_t>(open.begin);
  // This reference points into the vector, so everything is written through it before the LayerEnd
  // is appended, which may move the elements.
  LayerBegin& layer = std::get<LayerBegin>(m_primitives[open.begin]);
  // The group's own items: nested layers count as one.
  std::vector<std::size_t> items;
  std::vector<Bounds> covered;
  for (std::size_t i = open.begin + 1; i < m_primitives.size(); ++i) {
    items.push_back(i);
    covered.push_back(visual_bounds(m_primitives[i]));
    if (std::holds_alternative<LayerBegin>(m_primitives[i])) {
      int depth = 1;
      // Runs ahead to the matching LayerEnd, counting deeper layers on the way. The outer loop
      // then steps past it.
      while (depth > 0 && ++i < m_primitives.size()) {
        if (std::holds_alternative<LayerBegin>(m_primitives[i])) ++depth;
        if (std::holds_alternative<LayerEnd>(m_primitives[i])) --depth;
      }
    }
  }
  if (items.empty() || layer.opacity <= 0) {
    m_primitives.erase(m_primitives.begin() + begin, m_primitives.end());
    return;
  }
  // Fading items one by one matches fading the group only if none overlap. Two opaque items at 0.5
  // each would cover 0.75 where they cross, while the group should cover 0.5.
  const bool overlapping = layer.opacity < 1 && any_overlap(covered);
  bool needed = !layer.transform.is_identity() || overlapping;
  if (!needed && layer.mask && reaches_a_corner(*layer.mask, covered)) {
    // A rounded clip over quads that end at its corners (a card's picture,
    // its header) rounds those quads instead, without a layer.
    needed = !round_quads_into_corners(*layer.mask, m_primitives, items, covered);
  }
  if (needed) {
    Bounds all{};
    for (const Bounds& b : covered) all = unite_drawn(all, b);
    if (layer.mask) all = *intersect(all, layer.mask->bounds);
    layer.bounds = all;
    m_primitives.emplace_back(LayerEnd{});
    return;
  }
  // Dissolved: the opacity goes into the items, the rectangular clip they carry suffices.
  const float o = layer.opacity;
  if (o < 1) {
    for (std::size_t i : items) std::visit([o](auto& p) { fade(p, o); }, m_primitives[i]);
  }
  // Removes only the LayerBegin, and the items move down one place. Enclosing layers began earlier
  // in the list, so their stored indices stay right.
  m_primitives.erase(m_primitives.begin() + begin);
}

bool Scene::clipped_away(const Bounds& b) const {
  if (current_opacity() <= 0) return true;
  const std::optional<Bounds> clip = current_clip();
  // Without a clip nothing is culled by position, not even an empty box.
  if (!clip) return false;
  const Bounds c = *intersect(*clip, b);
  return c.width <= 0 || c.height <= 0;
}

void Scene::push_quad(Quad q) {
  if (clipped_away(q.bounds)) return;
  fade(q, current_opacity());
  // The clip is copied into the primitive, so popping it later does not affect what was already
  // pushed.
  q.clip = current_clip();
  m_primitives.emplace_back(std::move(q));
}

void Scene::push_shadow(Shadow s) {
  const float m = 3 * s.blur_radius;
  if (clipped_away({s.bounds.x - m, s.bounds.y - m, s.bounds.width + 2 * m, s.bounds.height + 2 * m})) return;
  fade(s, current_opacity());
  s.clip = current_clip();
  m_primitives.emplace_back(std::move(s));
}

void Scene::push_box_shadow(const Bounds& bounds, const Corners& radii, const BoxShadow& shadow) {
  const float sp = shadow.spread;
  // A box at (10, 10) of 100 by 50 with offset (0, 4) and spread 2 casts from (8, 12) at 104 by
  // 54. A negative spread can use up the box, and then nothing is pushed.
  Bounds b{bounds.x + shadow.offset.x - sp, bounds.y + shadow.offset.y - sp, bounds.width + 2 * sp,
           bounds.height + 2 * sp};
  if (b.width <= 0 || b.height <= 0) return;
  const Corners r = radii.clamped_to(bounds.size());
  // Radii follow the spread, but a square corner stays square. A radius of 8 with spread -10 stops
  // at 0.
  const auto grow = [sp](float v) { return v > 0 ? std::max(0.0f, v + sp) : 0.0f; };
  // The cutout is the box itself, neither moved nor spread.
  push_shadow(Shadow{.bounds = b,
                     .corner_radii = Corners{grow(r.top_left), grow(r.top_right), grow(r.bottom_right), grow(r.bottom_left)},
                     .blur_radius = std::max(0.0f, shadow.blur_radius),
                     .color = shadow.color,
                     .cutout = RoundedRect{bounds, r}});
}

void Scene::push_path(PathFill p) {
  if (p.path.empty() || clipped_away(p.path.bounds())) return;
  fade(p, current_opacity());
  p.clip = current_clip();
  m_primitives.emplace_back(std::move(p));
}

void Scene::push_glyph_run(GlyphRun run) {
  // Only empty or invisible runs are dropped here. A run outside the clip is still recorded, with
  // the clip attached.
  if (run.glyphs.empty() || current_opacity() <= 0) return;
  fade(run, current_opacity());
  run.clip = current_clip();
  m_primitives.emplace_back(std::move(run));
}

void Scene::push_image(ImageSprite image) {
  if (!image.image || clipped_away(image.bounds)) return;
  // Clamped before fading, or an opacity of 2 inside a 0.5 group would come out as 1 instead of
  // 0.5.
  image.opacity = std::clamp(image.opacity, 0.0f, 1.0f);
  fade(image, current_opacity());
  image.clip = current_clip();
  m_primitives.emplace_back(std::move(image));
}

void Scene::push_sprite(MonochromeSprite sprite) {
  // As with text, position is not tested, only whether there is a mask and some opacity.
  if (!sprite.mask || current_opacity() <= 0) return;
  fade(sprite, current_opacity());
  sprite.clip = current_clip();
  m_primitives.emplace_back(std::move(sprite));
}

}  // namespace qh_gui
