// The scene's primitives, clip and opacity stacks, and path geometry.
#include "qh_gui/scene.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

namespace qh_gui {

namespace {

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

std::atomic<std::uint64_t> g_next_image_id{1};

}  // namespace

Corners Corners::clamped_to(Size size) const {
  Corners c{std::max(0.0f, top_left), std::max(0.0f, top_right), std::max(0.0f, bottom_right),
            std::max(0.0f, bottom_left)};
  float f = 1.0f;
  const auto limit = [&f](float side, float a, float b) {
    if (a + b > side && a + b > 0) f = std::min(f, std::max(0.0f, side) / (a + b));
  };
  limit(size.width, c.top_left, c.top_right);
  limit(size.width, c.bottom_left, c.bottom_right);
  limit(size.height, c.top_left, c.bottom_left);
  limit(size.height, c.top_right, c.bottom_right);
  return Corners{c.top_left * f, c.top_right * f, c.bottom_right * f, c.bottom_left * f};
}

Rgba LinearGradient::color_at(const Bounds& box, Point p) const {
  const float rad = angle * std::numbers::pi_v<float> / 180.0f;
  float dx = std::sin(rad);
  float dy = -std::cos(rad);
  if (box.width > box.height) {
    dy *= box.height / box.width;
  } else if (box.height > 0) {
    dx *= box.width / box.height;
  }
  const float len = std::hypot(dx, dy);
  float t = len > 0 ? ((p.x - (box.x + box.width / 2)) * dx + (p.y - (box.y + box.height / 2)) * dy) / len : 0;
  if (std::fabs(dx) > std::fabs(dy)) {
    t = (t + box.width / 2) / box.width;
  } else {
    t = (t + box.height / 2) / box.height;
  }
  const float span = to.position - from.position;
  t = span != 0 ? (t - from.position) / span : (t < from.position ? 0.0f : 1.0f);
  t = std::clamp(t, 0.0f, 1.0f);
  // Interpolated premultiplied, as CSS does, then returned straight.
  const float a = from.color.a + (to.color.a - from.color.a) * t;
  const auto ch = [&](float c0, float c1) {
    const float v = c0 * from.color.a + (c1 * to.color.a - c0 * from.color.a) * t;
    return a > 0 ? v / a : 0.0f;
  };
  return Rgba{ch(from.color.r, to.color.r), ch(from.color.g, to.color.g), ch(from.color.b, to.color.b), a};
}

// -- Path ----------------------------------------------------------------------

Path& Path::move_to(Point p) {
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

void flatten_arc(Point from, const Path::Command& c, float tolerance, std::vector<Point>& out) {
  const Point to = c.to;
  float r = std::fabs(c.radius);
  if (r <= 0 || (from.x == to.x && from.y == to.y)) {
    out.push_back(to);
    return;
  }
  const float hx = (from.x - to.x) / 2;
  const float hy = (from.y - to.y) / 2;
  const float d2 = hx * hx + hy * hy;
  if (d2 > r * r) r = std::sqrt(d2);  // too small to reach: scaled up as SVG does
  const float num = std::max(0.0f, r * r - d2);
  float coef = std::sqrt(num / d2);
  if ((c.size == ArcSize::Large) == (c.sweep == ArcSweep::Clockwise)) coef = -coef;
  const float cxp = coef * hy;
  const float cyp = -coef * hx;
  const float cx = cxp + (from.x + to.x) / 2;
  const float cy = cyp + (from.y + to.y) / 2;
  const float a0 = std::atan2((hy - cyp) / r, (hx - cxp) / r);
  const float a1 = std::atan2((-hy - cyp) / r, (-hx - cxp) / r);
  constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;
  float delta = a1 - a0;
  if (c.sweep == ArcSweep::Clockwise && delta < 0) delta += kTwoPi;
  if (c.sweep == ArcSweep::CounterClockwise && delta > 0) delta -= kTwoPi;
  const float tol = std::clamp(tolerance, 0.001f, r);
  const float step = 2 * std::acos(1 - tol / r);
  const int n = std::clamp(static_cast<int>(std::ceil(std::fabs(delta) / std::max(step, 1e-3f))), 1, 4096);
  for (int i = 1; i < n; ++i) {
    const float a = a0 + delta * static_cast<float>(i) / static_cast<float>(n);
    out.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  out.push_back(to);
}

}  // namespace

std::vector<std::vector<Point>> Path::flatten(float tolerance) const {
  std::vector<std::vector<Point>> contours;
  std::vector<Point> cur;
  Point start{};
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
        if (cur.empty()) cur.push_back(start);
        cur.push_back(c.to);
        break;
      case Verb::Arc:
        if (cur.empty()) cur.push_back(start);
        flatten_arc(cur.back(), c, tolerance, cur);
        break;
      case Verb::Close: {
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
  for (const auto& contour : flatten(0.1f)) {
    for (const Point& p : contour) {
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
  }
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
  const std::size_t want = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) *
                           (format == Format::Alpha8 ? 1u : 4u);
  m_pixels.resize(want, 0);
}

std::shared_ptr<const RenderImage> RenderImage::from_rgba(int width, int height, std::span<const std::uint8_t> pixels) {
  std::vector<std::uint8_t> out(pixels.begin(), pixels.end());
  for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
    const unsigned a = out[i + 3];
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
  m_primitives.clear();
  m_clips.clear();
  m_opacity.clear();
  m_clear_color = Rgba{0, 0, 0, 1};
}

void Scene::push_clip(Bounds bounds) {
  m_clips.push_back(m_clips.empty() ? bounds : *intersect(m_clips.back(), bounds));
}

void Scene::pop_clip() {
  if (!m_clips.empty()) m_clips.pop_back();
}

std::optional<Bounds> Scene::current_clip() const {
  if (m_clips.empty()) return std::nullopt;
  return m_clips.back();
}

void Scene::push_opacity(float opacity) { m_opacity.push_back(current_opacity() * std::clamp(opacity, 0.0f, 1.0f)); }

void Scene::pop_opacity() {
  if (!m_opacity.empty()) m_opacity.pop_back();
}

bool Scene::clipped_away(const Bounds& b) const {
  if (current_opacity() <= 0) return true;
  if (m_clips.empty()) return false;
  const Bounds c = *intersect(m_clips.back(), b);
  return c.width <= 0 || c.height <= 0;
}

void Scene::push_quad(Quad q) {
  if (clipped_away(q.bounds)) return;
  const float o = current_opacity();
  if (auto* c = std::get_if<Rgba>(&q.background)) {
    *c = faded(*c, o);
  } else if (auto* g = std::get_if<LinearGradient>(&q.background)) {
    g->from.color = faded(g->from.color, o);
    g->to.color = faded(g->to.color, o);
  }
  q.border_color = faded(q.border_color, o);
  q.clip = current_clip();
  m_primitives.emplace_back(std::move(q));
}

void Scene::push_shadow(Shadow s) {
  const float m = 3 * s.blur_radius;
  if (clipped_away({s.bounds.x - m, s.bounds.y - m, s.bounds.width + 2 * m, s.bounds.height + 2 * m})) return;
  s.color = faded(s.color, current_opacity());
  s.clip = current_clip();
  m_primitives.emplace_back(std::move(s));
}

void Scene::push_box_shadow(const Bounds& bounds, const Corners& radii, const BoxShadow& shadow) {
  const float sp = shadow.spread;
  Bounds b{bounds.x + shadow.offset.x - sp, bounds.y + shadow.offset.y - sp, bounds.width + 2 * sp,
           bounds.height + 2 * sp};
  if (b.width <= 0 || b.height <= 0) return;
  const Corners r = radii.clamped_to(bounds.size());
  const auto grow = [sp](float v) { return v > 0 ? std::max(0.0f, v + sp) : 0.0f; };
  push_shadow(Shadow{b, Corners{grow(r.top_left), grow(r.top_right), grow(r.bottom_right), grow(r.bottom_left)},
                     std::max(0.0f, shadow.blur_radius), shadow.color});
}

void Scene::push_path(PathFill p) {
  if (p.path.empty() || clipped_away(p.path.bounds())) return;
  p.color = faded(p.color, current_opacity());
  p.clip = current_clip();
  m_primitives.emplace_back(std::move(p));
}

void Scene::push_glyph_run(GlyphRun run) {
  if (run.glyphs.empty() || current_opacity() <= 0) return;
  run.color = faded(run.color, current_opacity());
  run.clip = current_clip();
  m_primitives.emplace_back(std::move(run));
}

void Scene::push_image(ImageSprite image) {
  if (!image.image || clipped_away(image.bounds)) return;
  image.opacity = std::clamp(image.opacity, 0.0f, 1.0f) * current_opacity();
  image.clip = current_clip();
  m_primitives.emplace_back(std::move(image));
}

void Scene::push_sprite(MonochromeSprite sprite) {
  if (!sprite.mask || current_opacity() <= 0) return;
  sprite.tint = faded(sprite.tint, current_opacity());
  sprite.clip = current_clip();
  m_primitives.emplace_back(std::move(sprite));
}

}  // namespace qh_gui
