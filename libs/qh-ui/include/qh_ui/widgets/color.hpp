// Colours and shadows as the interface's look is written: 8-bit sRGB with a
// fractional alpha, CSS box shadows (offset, blur, spread, inset mark) and
// fills (a solid colour or a CSS linear gradient), with their conversions to
// the framework's types.
//
//   Color c = mix_color(Color::hex(0x262626), Color::hex(0x404040), 0.5f);   // #333333 α 1
//   Color text = composite_over(Color::hex(0xfafafa), Color::hex(0x141414), 0.5f);  // 135, 135, 135
//   div().shadow(outer_shadows({{0, 24, 64, 0, Color::hex(0x000000, 0.5f)}}));      // blur radius 32
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include <qh_gui/geometry.hpp>
#include <qh_gui/scene.hpp>

namespace qh_ui::widgets {

struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  float alpha = 1;

  // #rrggbb with an alpha.
  [[nodiscard]] static constexpr Color hex(std::uint32_t rgb, float alpha = 1) {
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb),
            alpha};
  }
  // The same colour at another alpha.
  [[nodiscard]] constexpr Color at(float a) const { return {red, green, blue, a}; }
  friend bool operator==(const Color&, const Color&) = default;
};

struct Shadow {
  float x = 0;
  float y = 0;
  float blur = 0;  // CSS blur length: the framework's blur radius is half of it
  float spread = 0;
  Color color{};
  bool inset = false;
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

struct GradientStop {
  Color color{};
  float position = 0;
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

// A CSS linear gradient: angle in degrees (0 up, 90 right, 180 down).
struct Gradient {
  float angle = 180;
  std::vector<GradientStop> stops;
  friend bool operator==(const Gradient&, const Gradient&) = default;
};

using Fill = std::variant<Color, Gradient>;

// a + (b − a)·t, t clamped to 0..1; channels rounded half away from zero.
[[nodiscard]] Color mix_color(Color a, Color b, float t);
[[nodiscard]] qh_gui::Hsla to_hsla(Color c);
// The framework's colour of `c` (through to_hsla).
[[nodiscard]] qh_gui::Rgba to_rgba(Color c);
// `c` at alpha·opacity over the opaque `background`: an opaque colour.
[[nodiscard]] Color composite_over(Color c, Color background, float opacity);
// The element's box shadows of a first-on-top list: blur halved, order
// reversed, inset-marked entries dropped.
[[nodiscard]] std::vector<qh_gui::BoxShadow> outer_shadows(const std::vector<Shadow>& shadows);
// One shadow for the framework (blur halved), inset mark ignored.
[[nodiscard]] qh_gui::BoxShadow to_box_shadow(const Shadow& s);

}  // namespace qh_ui::widgets
