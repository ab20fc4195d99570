// The scene: what one frame of a window paints, as an ordered list of
// primitives in logical pixels, handed to the platform's renderer. Later
// primitives are drawn on top of earlier ones.
//
//   qh_gui::Scene s;
//   s.set_clear_color({0.05f, 0.05f, 0.05f, 1});
//   s.push_box_shadow(card, qh_gui::Corners::all(12), {.offset = {0, 8}, .blur_radius = 12,
//                                                     .color = {0, 0, 0, 0.4f}});
//   s.push_quad({.bounds = card, .background = qh_gui::LinearGradient{135, {c0, 0}, {c1, 1}},
//                .corner_radii = qh_gui::Corners::all(12), .border_widths = qh_gui::Edges::all(1),
//                .border_color = line});
//   s.push_clip(card);            // nested clips intersect
//   s.push_opacity(0.5f);         // multiplies the alpha of everything pushed until pop_opacity
//   s.push_glyph_run(run);        // from qh_gui::ShapedLine::paint (text.hpp)
//   s.pop_opacity();
//   s.pop_clip();
//
// Primitives:
//   Quad             rounded rectangle, per-corner radii (clamped like CSS, 9999 = pill),
//                    per-side border in one colour drawn over the background, background
//                    solid, a two-stop LinearGradient (the framework's gradient convention
//                    below) or a CssGradient (CSS angle and any number of stops); gradients
//                    interpolate premultiplied in sRGB and are dithered so they don't band.
//   Shadow           the Gaussian shadow of a rounded rectangle; push_box_shadow turns an
//                    element's BoxShadow (offset, blur radius, spread) into one that is cut
//                    out inside the element's border box, as CSS draws outer shadows.
//   PathFill         a Path (move, line, circular arc, close) filled with a FillRule.
//   GlyphRun         glyphs of one font at one size, drawn from the renderer's glyph atlas.
//   ImageSprite      a RenderImage (premultiplied RGBA) in a rectangle, optional radii, the
//                    part of the image shown (cover fit crops through it).
//   MonochromeSprite an alpha-only RenderImage (a rasterised SVG icon) tinted with one colour,
//                    rotated about its centre.
//   LayerBegin/End   a group drawn offscreen and composited with an opacity, a transform
//                    (scale about an origin, then translate) and a rounded mask.
// Every primitive carries the rectangular clip in force when it was pushed (`clip`, none =
// the whole window) and has the opacity of push_opacity already multiplied into its colours.
//
// Layers. push_layer / pop_layer and rounded clips (push_rounded_clip) open a
// layer; pop decides whether the group needs one: a transform always does, an opacity only
// when two primitives of the group overlap (else it is multiplied into them, which looks
// the same), a rounded clip only when something reaches into one of its rounded corners
// (else the rectangular clip suffices). So element opacity composites the group as CSS
// does (overlapping children don't show through each other) at no cost when it needn't.
//
// The gradient convention. A LinearGradient's angle φ is in degrees, 0 pointing up and 90
// right. Its direction in the box is (sin φ, −cos φ) with the box mapped onto a square: the
// y component is scaled by height/width when the box is wider than high, otherwise the x
// component by width/height. The position t of a point p is its projection on that
// direction from the box's centre, offset by half and divided by D, where D is the width
// when the direction is mostly horizontal and the height otherwise; stops map t to colour.
// A CSS gradient is converted into this convention by the interface's own helper, or drawn
// as a CssGradient directly.
//
// Shadow blur: `blur_radius` is the Gaussian's standard deviation, half of the CSS blur
// length, so a CSS `box-shadow: 0 8px 24px` becomes blur_radius 12.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "qh_gui/geometry.hpp"

namespace qh_gui {

struct Corners {
  float top_left = 0;
  float top_right = 0;
  float bottom_right = 0;
  float bottom_left = 0;
  [[nodiscard]] static constexpr Corners all(float r) { return {r, r, r, r}; }
  // Scaled down together so that adjacent radii never overlap (as CSS does).
  [[nodiscard]] Corners clamped_to(Size size) const;
  friend bool operator==(const Corners&, const Corners&) = default;
};

struct Edges {
  float top = 0;
  float right = 0;
  float bottom = 0;
  float left = 0;
  [[nodiscard]] static constexpr Edges all(float w) { return {w, w, w, w}; }
  friend bool operator==(const Edges&, const Edges&) = default;
};

struct GradientStop {
  Rgba color;
  float position = 0;  // 0 at the start of the gradient line, 1 at its end
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

// A rectangle with rounded corners (clips, masks, shadow cut-outs).
struct RoundedRect {
  Bounds bounds;
  Corners radii{};
  [[nodiscard]] bool is_rounded() const {
    return radii.top_left > 0 || radii.top_right > 0 || radii.bottom_right > 0 || radii.bottom_left > 0;
  }
  // Inside the rectangle and within the arc of any corner it falls in (the
  // radii clamped as drawn).
  [[nodiscard]] bool contains(Point p) const;
  friend bool operator==(const RoundedRect&, const RoundedRect&) = default;
};

// Two-stop linear gradient in the framework's convention (see the top of this file).
struct LinearGradient {
  float angle = 180;  // degrees
  GradientStop from;
  GradientStop to;
  // The colour at `p` of a box `box`, exactly as the renderer shades it.
  [[nodiscard]] Rgba color_at(const Bounds& box, Point p) const;
  friend bool operator==(const LinearGradient&, const LinearGradient&) = default;
};

// A linear gradient as CSS writes it: `linear-gradient(<angle>deg, c0 p0%, c1 p1%, …)` is
// {angle, {{c0, p0 / 100}, {c1, p1 / 100}, …}}. 0 degrees points up, 90 right; positions run
// along CSS's gradient line (its length |w·sin φ| + |h·cos φ|, through the box's centre).
// Positions below an earlier one count as that one, as in CSS. The renderer draws up to
// kMaxStops stops exactly; longer lists are resampled evenly to that many.
struct CssGradient {
  static constexpr std::size_t kMaxStops = 6;
  float angle = 180;  // degrees
  std::vector<GradientStop> stops;
  [[nodiscard]] Rgba color_at(const Bounds& box, Point p) const;
  // The stops as drawn: positions made non-decreasing, at most kMaxStops.
  [[nodiscard]] std::vector<GradientStop> drawn_stops() const;
  friend bool operator==(const CssGradient&, const CssGradient&) = default;
};

using Background = std::variant<Rgba, LinearGradient, CssGradient>;

struct Quad {
  Bounds bounds;
  Background background = Rgba{0, 0, 0, 0};
  Corners corner_radii{};
  Edges border_widths{};
  Rgba border_color{0, 0, 0, 0};
  std::optional<Bounds> clip{};
  friend bool operator==(const Quad&, const Quad&) = default;
};

// A box shadow as an element's style gives it.
struct BoxShadow {
  Point offset{};
  float blur_radius = 0;  // Gaussian standard deviation: half the CSS blur
  float spread = 0;
  Rgba color{0, 0, 0, 0};
  friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

// A shadow as drawn: the rounded rectangle that casts it (already offset and
// grown by the spread) blurred by a Gaussian of `blur_radius`.
struct Shadow {
  Bounds bounds;
  Corners corner_radii{};
  float blur_radius = 0;
  Rgba color{0, 0, 0, 0};
  std::optional<Bounds> clip{};
  // Not drawn inside this shape (the casting element's border box).
  std::optional<RoundedRect> cutout{};
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

enum class FillRule : std::uint8_t { NonZero, EvenOdd };
enum class ArcSize : std::uint8_t { Small, Large };
// Clockwise on screen (y down), SVG's sweep flag 1.
enum class ArcSweep : std::uint8_t { CounterClockwise, Clockwise };

// An outline of straight segments and circular arcs, as in SVG path data.
class Path {
 public:
  enum class Verb : std::uint8_t { Move, Line, Arc, Close };
  struct Command {
    Verb verb = Verb::Move;
    Point to{};
    float radius = 0;  // arcs only
    ArcSize size = ArcSize::Small;
    ArcSweep sweep = ArcSweep::Clockwise;
    friend bool operator==(const Command&, const Command&) = default;
  };

  Path& move_to(Point p);
  Path& line_to(Point p);
  // A circular arc from the current point to `to`. A radius too small to
  // reach `to` is scaled up as SVG does; radius 0 is a straight line.
  Path& arc_to(Point to, float radius, ArcSize size, ArcSweep sweep);
  Path& close();

  [[nodiscard]] const std::vector<Command>& commands() const { return m_commands; }
  [[nodiscard]] bool empty() const { return m_commands.empty(); }
  // The outline as closed polygons, arcs flattened to within `tolerance`
  // (every contour is closed, as filling does).
  [[nodiscard]] std::vector<std::vector<Point>> flatten(float tolerance) const;
  // The bounds of the flattened outline.
  [[nodiscard]] Bounds bounds() const;

  friend bool operator==(const Path&, const Path&) = default;

 private:
  std::vector<Command> m_commands;
};

struct PathFill {
  Path path;
  FillRule rule = FillRule::NonZero;
  Rgba color;
  std::optional<Bounds> clip{};
  friend bool operator==(const PathFill&, const PathFill&) = default;
};

// A font instance as the text system hands it out (face plus synthetic
// styling); opaque to the renderer, which passes it back to rasterise glyphs.
struct FontId {
  std::uint32_t value = 0;
  friend auto operator<=>(const FontId&, const FontId&) = default;
};

struct PositionedGlyph {
  std::uint32_t glyph_id = 0;
  Point position{};  // from the run's origin; y down
  friend bool operator==(const PositionedGlyph&, const PositionedGlyph&) = default;
};

struct GlyphRun {
  FontId font;
  float font_size = 16;  // logical pixels
  Point origin{};        // the baseline's start
  Rgba color;
  std::vector<PositionedGlyph> glyphs;
  std::optional<Bounds> clip{};
  friend bool operator==(const GlyphRun&, const GlyphRun&) = default;
};

// A picture shared between frames, unchanging (a remakeable one may let its
// pixels go and make the same again); the renderer caches its texture by id().
class RenderImage {
 public:
  enum class Format : std::uint8_t { Alpha8, Rgba8Premultiplied };

  // `pixels` rows top first, width·4 bytes each, straight alpha.
  [[nodiscard]] static std::shared_ptr<const RenderImage> from_rgba(int width, int height,
                                                                    std::span<const std::uint8_t> pixels);
  [[nodiscard]] static std::shared_ptr<const RenderImage> from_premultiplied(int width, int height,
                                                                             std::vector<std::uint8_t> pixels);
  // One coverage byte a pixel (rasterised icons).
  [[nodiscard]] static std::shared_ptr<const RenderImage> from_alpha(int width, int height,
                                                                     std::vector<std::uint8_t> pixels);
  // Premultiplied pixels that `remake` gives again whenever asked (a decode
  // of bytes that stay in memory): release_pixels() lets them go once a copy
  // is held elsewhere (the renderer's texture), and pixels() makes them again
  // when next asked. Main thread only, unlike the other pictures.
  [[nodiscard]] static std::shared_ptr<const RenderImage> remakeable(int width, int height,
                                                                     std::vector<std::uint8_t> pixels,
                                                                     std::function<std::vector<std::uint8_t>()> remake);

  [[nodiscard]] std::uint64_t id() const { return m_id; }
  [[nodiscard]] int width() const { return m_width; }
  [[nodiscard]] int height() const { return m_height; }
  [[nodiscard]] Format format() const { return m_format; }
  // Rows top first; a remakeable picture's pixels are made again here when
  // they were let go.
  [[nodiscard]] const std::vector<std::uint8_t>& pixels() const;
  // A remakeable picture lets its pixels go; any other keeps them.
  void release_pixels() const;
  // Whether the pixels are in memory now (a remakeable picture's may not be).
  [[nodiscard]] bool holds_pixels() const { return !m_pixels.empty() || m_width == 0 || m_height == 0; }

  RenderImage(int width, int height, Format format, std::vector<std::uint8_t> pixels);

 private:
  [[nodiscard]] std::size_t byte_count() const;

  std::uint64_t m_id;
  int m_width;
  int m_height;
  Format m_format;
  mutable std::vector<std::uint8_t> m_pixels;
  std::function<std::vector<std::uint8_t>()> m_remake;  // empty: the pixels are kept
};

struct ImageSprite {
  Bounds bounds;
  std::shared_ptr<const RenderImage> image;
  Corners corner_radii{};
  float opacity = 1;
  std::optional<Bounds> clip{};
  // The part of the image drawn into `bounds`, in fractions of its width and height.
  Bounds source{0, 0, 1, 1};
  friend bool operator==(const ImageSprite&, const ImageSprite&) = default;
};

struct MonochromeSprite {
  Bounds bounds;
  std::shared_ptr<const RenderImage> mask;  // Alpha8
  Rgba tint;
  float rotation = 0;  // degrees, clockwise, about the centre of `bounds`
  std::optional<Bounds> clip{};
  friend bool operator==(const MonochromeSprite&, const MonochromeSprite&) = default;
};

// Scales about `origin`, then moves by `translate`.
struct Transform {
  Point translate{};
  float scale = 1;
  Point origin{};
  [[nodiscard]] bool is_identity() const { return scale == 1 && translate.x == 0 && translate.y == 0; }
  [[nodiscard]] Point apply(Point p) const {
    return {origin.x + (p.x - origin.x) * scale + translate.x, origin.y + (p.y - origin.y) * scale + translate.y};
  }
  [[nodiscard]] Bounds apply(const Bounds& b) const {
    const Point p = apply(b.origin());
    return {p.x, p.y, b.width * scale, b.height * scale};
  }
  // The point that apply() takes to `p` (scale must not be 0).
  [[nodiscard]] Point unapply(Point p) const {
    return {origin.x + (p.x - translate.x - origin.x) / scale, origin.y + (p.y - translate.y - origin.y) / scale};
  }
  friend bool operator==(const Transform&, const Transform&) = default;
};

// The start of a group drawn offscreen (see "Layers" at the top of this file).
struct LayerBegin {
  float opacity = 1;
  Transform transform{};
  std::optional<RoundedRect> mask{};  // before the transform
  Bounds bounds{};                    // what the group covers, before the transform
  std::optional<Bounds> clip{};       // the clip of the composited group
  friend bool operator==(const LayerBegin&, const LayerBegin&) = default;
};
struct LayerEnd {
  friend bool operator==(const LayerEnd&, const LayerEnd&) = default;
};

using Primitive = std::variant<Quad, Shadow, PathFill, GlyphRun, ImageSprite, MonochromeSprite, LayerBegin, LayerEnd>;

class Scene {
 public:
  void clear();
  void set_clear_color(Rgba c) { m_clear_color = c; }
  [[nodiscard]] Rgba clear_color() const { return m_clear_color; }

  // Clips everything pushed until the matching pop_clip to `bounds`,
  // intersected with the clip in force.
  void push_clip(Bounds bounds);
  // A rounded clip: the rectangle as above, and a layer masked to the rounded
  // shape when anything reaches into a rounded corner.
  void push_rounded_clip(const RoundedRect& clip);
  void pop_clip();
  [[nodiscard]] std::optional<Bounds> current_clip() const;

  // Multiplies the alpha of everything pushed until the matching pop_opacity.
  void push_opacity(float opacity);
  void pop_opacity();
  [[nodiscard]] float current_opacity() const { return m_opacity.empty() ? 1.0f : m_opacity.back(); }

  // Groups everything pushed until the matching pop_layer and composites it
  // with `opacity` and `transform`; the group is kept as a layer only when it
  // needs one (see "Layers" at the top of this file). Inside a transformed
  // group the clip in force applies to the composited group instead.
  void push_layer(float opacity, const Transform& transform = {});
  void pop_layer();

  // Each push records the current clip and opacity into the primitive.
  // Primitives wholly clipped away are dropped.
  void push_quad(Quad q);
  void push_shadow(Shadow s);
  // The shadow of an element's box `bounds` with `radii`.
  void push_box_shadow(const Bounds& bounds, const Corners& radii, const BoxShadow& shadow);
  void push_path(PathFill p);
  void push_glyph_run(GlyphRun run);
  void push_image(ImageSprite image);
  void push_sprite(MonochromeSprite sprite);

  // Marks what has been pushed so far as the window's backdrop: it lies under
  // everything pushed later and changes on its own (a moving background). A
  // renderer may then keep what is drawn above it between frames and draw
  // only the backdrop again while the rest stays still. The last mark counts.
  void mark_backdrop_end() { m_backdrop_end = m_primitives.size(); }
  // The number of primitives in the backdrop; none without a mark.
  [[nodiscard]] std::optional<std::size_t> backdrop_end() const { return m_backdrop_end; }

  [[nodiscard]] const std::vector<Primitive>& primitives() const { return m_primitives; }
  // The primitives of one kind, in order (for tests).
  template <typename T>
  [[nodiscard]] std::vector<T> all() const {
    std::vector<T> out;
    for (const auto& p : m_primitives)
      if (const T* t = std::get_if<T>(&p)) out.push_back(*t);
    return out;
  }
  [[nodiscard]] std::vector<Quad> quads() const { return all<Quad>(); }
  [[nodiscard]] std::vector<Shadow> shadows() const { return all<Shadow>(); }
  [[nodiscard]] std::vector<GlyphRun> glyph_runs() const { return all<GlyphRun>(); }

 private:
  [[nodiscard]] bool clipped_away(const Bounds& b) const;
  void begin_layer(LayerBegin layer, bool unclipped_inside);
  void end_layer();

  struct ClipEntry {
    std::optional<Bounds> rect;
    bool layer = false;  // a rounded clip's layer ends with it
  };
  Rgba m_clear_color{0, 0, 0, 1};
  std::vector<Primitive> m_primitives;
  std::optional<std::size_t> m_backdrop_end;
  std::vector<ClipEntry> m_clips;
  std::vector<float> m_opacity;
  struct OpenLayer {
    std::size_t begin = 0;  // its LayerBegin in m_primitives
    bool own_clip = false;  // it opened a clip entry of its own
  };
  std::vector<OpenLayer> m_layers;
};

// Draws scenes into a window's surface. The platform window owns one.
class Renderer {
 public:
  virtual ~Renderer() = default;
  // `viewport` in logical pixels, `scale` device pixels per logical pixel.
  virtual void draw(const Scene& scene, Size viewport, float scale) = 0;
};

// What a renderer asks of the text system to put glyphs into its atlas.
struct GlyphKey {
  static constexpr std::uint8_t kRawCoverage = 0xFF;
  FontId font;
  std::uint32_t glyph_id = 0;
  std::uint32_t size_quarters = 0;  // device pixels × 4
  std::uint8_t subpixel_x = 0;      // quarters of a pixel, 0..3
  // The luminance step of the text's colour (text_luminance_step): the
  // coverage is corrected for it as browsers on Linux do (text_coverage);
  // kRawCoverage: as rasterised.
  std::uint8_t luminance = kRawCoverage;
  friend auto operator<=>(const GlyphKey&, const GlyphKey&) = default;
};

// Glyph coverage as Chromium's text rendering on Linux (Skia with a gamma of
// 1.2 and a contrast of 0.2) blends it, so that text carries the same ink:
// the text colour's luminance in eight steps, and the coverage (0..255) to
// blend with for a rasterised coverage at a step. Light text on a dark ground
// gains weight (white: coverage^(1/1.2)); dark text on light gains contrast.
//
//   text_coverage(text_luminance_step({1, 1, 1, 1}), 128)  // 145
[[nodiscard]] std::uint8_t text_luminance_step(Rgba color);
[[nodiscard]] std::uint8_t text_coverage(std::uint8_t luminance_step, std::uint8_t coverage);

struct GlyphBitmap {
  int left = 0;  // from the pen position to the bitmap's left edge, device px
  int top = 0;   // from the baseline up to the bitmap's top edge
  int width = 0;
  int height = 0;
  RenderImage::Format format = RenderImage::Format::Alpha8;
  std::vector<std::uint8_t> pixels;  // rows top first
};

class GlyphRasterizer {
 public:
  virtual ~GlyphRasterizer() = default;
  // None when the glyph has no outline or the font is unknown.
  [[nodiscard]] virtual std::optional<GlyphBitmap> rasterize(const GlyphKey& key) = 0;
};

}  // namespace qh_gui
