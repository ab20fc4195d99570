// Colours and shadows: arithmetic and conversion to the framework's types.
#include "qh_ui/widgets/color.hpp"

#include <algorithm>
#include <cmath>

namespace qh_ui::widgets {
namespace {

// Does colour arithmetic and hands colours and shadows to the framework. Mixed channels pass
// through channel, which rounds and clamps them to 0 to 255 before they become bytes. to_rgba
// takes the way over HSL, and the shadow conversions build on it.
std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

}  // namespace

Color mix_color(Color a, Color b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  auto mix = [t](std::uint8_t x, std::uint8_t y) {
    return channel(static_cast<float>(x) + (static_cast<float>(y) - static_cast<float>(x)) * t);
  };
  return {mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue), a.alpha + (b.alpha - a.alpha) * t};
}

qh_gui::Hsla to_hsla(Color c) {
  const float r = static_cast<float>(c.red) / 255.0f;
  const float g = static_cast<float>(c.green) / 255.0f;
  const float b = static_cast<float>(c.blue) / 255.0f;
  const float max = std::max({r, g, b});
  const float min = std::min({r, g, b});
  const float l = (max + min) / 2;
  const float d = max - min;
  float s = 0;
  // Black and white are left out because the divisor would be 0, grey because it has no
  // saturation.
  if (l != 0 && l != 1 && d != 0) s = l < 0.5f ? d / (2 * l) : d / (2 - 2 * l);
  float h = 0;
  if (d != 0) {
    if (max == r) {
      float k = std::fmod((g - b) / d, 6.0f);
      // fmod keeps the sign: magenta, with red and blue at 1 and green at 0, gives -1, which
      // becomes 5 and a hue of 5/6.
      if (k < 0) k += 6;
      h = k / 6;
    } else if (max == g) {
      h = ((b - r) / d + 2) / 6;
    } else {
      h = ((r - g) / d + 4) / 6;
    }
  }
  return {h, s, l, c.alpha};
}

qh_gui::Rgba to_rgba(Color c) { return qh_gui::to_rgba(to_hsla(c)); }

// The result is opaque: alpha 0.5 at opacity 0.5 moves a quarter of the way from background to c.
Color composite_over(Color c, Color background, float opacity) {
  const float k = std::clamp(c.alpha * opacity, 0.0f, 1.0f);
  auto over = [k](std::uint8_t fg, std::uint8_t bg) {
    return channel(static_cast<float>(bg) + (static_cast<float>(fg) - static_cast<float>(bg)) * k);
  };
  return {over(c.red, background.red), over(c.green, background.green), over(c.blue, background.blue), 1};
}

qh_gui::BoxShadow to_box_shadow(const Shadow& s) {
  return {.offset = {s.x, s.y}, .blur_radius = s.blur * 0.5f, .spread = s.spread, .color = to_rgba(s.color)};
}

std::vector<qh_gui::BoxShadow> outer_shadows(const std::vector<Shadow>& shadows) {
  std::vector<qh_gui::BoxShadow> out;
  // Backwards, so the first shadow in the list comes last in the result.
  for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
    if (!it->inset) out.push_back(to_box_shadow(*it));
  }
  return out;
}

}  // namespace qh_ui::widgets
