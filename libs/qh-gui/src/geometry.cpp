// Geometry helpers.
#include "qh_gui/geometry.hpp"

#include <cmath>

namespace qh_gui {

// Centres a rectangle and converts HSL colours to RGB. Centring rounds the offset down to a whole
// unit: 50 in 101 starts at 25, and a size larger than the outer one gives a negative offset.
Bounds Bounds::centered_in(const Bounds& outer, Size size) {
  return Bounds{outer.x + std::floor((outer.width - size.width) / 2),
                outer.y + std::floor((outer.height - size.height) / 2), size.width, size.height};
}

Rgba to_rgba(Hsla c) {
  // Hue counts in turns and wraps: -0.25 becomes 0.75, then 4.5 on the six-part wheel.
  const float h = (c.h - std::floor(c.h)) * 6.0f;
  const float chroma = (1.0f - std::fabs(2.0f * c.l - 1.0f)) * c.s;
  const float x = chroma * (1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f));
  // Added to all three channels to bring the colour to its lightness.
  const float m = c.l - chroma / 2.0f;
  float r = 0, g = 0, b = 0;
  if (h < 1) {
    r = chroma, g = x;
  } else if (h < 2) {
    r = x, g = chroma;
  } else if (h < 3) {
    g = chroma, b = x;
  } else if (h < 4) {
    g = x, b = chroma;
  } else if (h < 5) {
    r = x, b = chroma;
  } else {
    r = chroma, b = x;
  }
  return Rgba{r + m, g + m, b + m, c.a};
}

}  // namespace qh_gui
