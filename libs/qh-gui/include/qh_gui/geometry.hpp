// Points, sizes, rectangles and colours (RGBA, or HSLA converted with
// to_rgba) in logical pixels.
//
//   qh_gui::Bounds b = qh_gui::Bounds::centered_in({0, 0, 1920, 1080}, {1000, 700});
//   // b == {460, 190, 1000, 700}
#pragma once

namespace qh_gui {

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Bounds {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  [[nodiscard]] Point origin() const { return {x, y}; }
  [[nodiscard]] Size size() const { return {width, height}; }
  [[nodiscard]] bool contains(Point p) const {
    return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height;
  }
  // A rectangle of `size` centred in `outer`, on whole pixels.
  [[nodiscard]] static Bounds centered_in(const Bounds& outer, Size size);

  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Straight (not premultiplied) RGBA, each 0..1.
struct Rgba {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Hue, saturation, lightness and alpha, each 0..1.
struct Hsla {
  float h = 0;
  float s = 0;
  float l = 0;
  float a = 1;
  friend bool operator==(const Hsla&, const Hsla&) = default;
};

[[nodiscard]] Rgba to_rgba(Hsla c);

}  // namespace qh_gui
