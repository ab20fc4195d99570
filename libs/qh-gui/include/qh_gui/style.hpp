// Element style: the flexbox properties the layout reads, and the paint
// properties (background, borders, corner radii, shadows, opacity, cursor,
// inherited text style).
//
//   qh_gui::Style s;
//   s.direction = qh_gui::FlexDirection::Column;
//   s.width = qh_gui::px(200);
//   s.height = qh_gui::pct(50);
//   s.margin.left = qh_gui::Length::automatic();
//
// Sizes are border-box sizes (CSS box-sizing: border-box). Elements normally
// set these through the builder methods of Element (element.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qh_gui/geometry.hpp"
#include "qh_gui/scene.hpp"
#include "qh_gui/text.hpp"

namespace qh_gui {

// A length in logical px, a percentage of the containing block, or auto.
struct Length {
  enum class Unit : std::uint8_t { Auto, Px, Percent };
  Unit unit = Unit::Auto;
  float value = 0;

  [[nodiscard]] static constexpr Length automatic() { return {}; }
  [[nodiscard]] bool is_auto() const { return unit == Unit::Auto; }
  // The length against `base`; none when auto, or a percentage of no base.
  [[nodiscard]] std::optional<float> resolve(std::optional<float> base) const {
    if (unit == Unit::Px) return value;
    if (unit == Unit::Percent && base) return *base * value / 100.0f;
    return std::nullopt;
  }
  friend bool operator==(const Length&, const Length&) = default;
};

[[nodiscard]] constexpr Length px(float v) { return {Length::Unit::Px, v}; }
// `v` percent.
[[nodiscard]] constexpr Length pct(float v) { return {Length::Unit::Percent, v}; }
inline constexpr Length kAuto{};

template <class T>
struct Sides {
  T top{};
  T right{};
  T bottom{};
  T left{};
  [[nodiscard]] static constexpr Sides all(T v) { return {v, v, v, v}; }
  friend bool operator==(const Sides&, const Sides&) = default;
};

enum class FlexDirection : std::uint8_t { Row, Column };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap };
// align-items / align-self.
enum class Align : std::uint8_t { Start, Center, End, Stretch };
enum class Justify : std::uint8_t { Start, Center, End, SpaceBetween };
enum class Position : std::uint8_t { Relative, Absolute };
enum class Overflow : std::uint8_t { Visible, Hidden, Scroll };
enum class Cursor : std::uint8_t { Arrow, PointingHand, IBeam, NotAllowed };
enum class Visibility : std::uint8_t { Visible, Hidden };

// Line height in px, or as a factor of the font size.
struct LineHeight {
  enum class Unit : std::uint8_t { Px, Factor };
  Unit unit = Unit::Factor;
  float value = 1.25f;
  [[nodiscard]] float resolve(float font_size) const { return unit == Unit::Px ? value : value * font_size; }
  friend bool operator==(const LineHeight&, const LineHeight&) = default;
};

enum class TextOverflow : std::uint8_t { Clip, Ellipsis };
enum class WhiteSpace : std::uint8_t { Normal, NoWrap };

// Text style inherited down the tree: unset fields take the parent's.
struct TextStyleRefinement {
  std::optional<std::string> family;
  std::optional<std::uint16_t> weight;  // 400..700
  std::optional<FontStyle> font_style;
  std::optional<float> size;
  std::optional<LineHeight> line_height;
  std::optional<Rgba> color;
  std::optional<TextAlign> align;
  std::optional<WhiteSpace> white_space;
  std::optional<TextOverflow> overflow;
  std::optional<std::size_t> line_clamp;
};

// The text style in force at an element.
struct TextStyle {
  std::string family = "Onest";
  std::uint16_t weight = 400;
  FontStyle font_style = FontStyle::Normal;
  float size = 14;
  LineHeight line_height{};
  Rgba color{0, 0, 0, 1};
  TextAlign align = TextAlign::Left;
  WhiteSpace white_space = WhiteSpace::Normal;
  TextOverflow overflow = TextOverflow::Clip;
  std::optional<std::size_t> line_clamp{};

  [[nodiscard]] TextStyle refined(const TextStyleRefinement& r) const;
  [[nodiscard]] FontDescriptor font() const { return {family, weight, font_style}; }
  [[nodiscard]] TextRun run() const { return TextRun{.font = font(), .color = color}; }
};

struct Style {
  // Flex container.
  FlexDirection direction = FlexDirection::Row;
  FlexWrap wrap = FlexWrap::NoWrap;
  Align align_items = Align::Stretch;
  Justify justify = Justify::Start;
  float row_gap = 0;     // between lines of a row / items of a column
  float column_gap = 0;  // between items of a row / lines of a column

  // Flex item.
  float grow = 0;
  float shrink = 1;
  Length basis = kAuto;
  std::optional<Align> align_self{};

  // Box.
  Length width = kAuto;
  Length height = kAuto;
  Length min_width = kAuto;  // auto: the automatic minimum size of flex items
  Length min_height = kAuto;
  std::optional<Length> max_width{};
  std::optional<Length> max_height{};
  Sides<Length> margin = Sides<Length>::all(px(0));
  Sides<float> padding{};
  Position position = Position::Relative;
  Sides<Length> inset = Sides<Length>::all(kAuto);  // absolute insets or relative offsets
  // Raised by this many px as a look (a hover lift): laid out and painted that
  // much higher with its subtree, but hit where it rests, so that a pointer
  // in the band the rise uncovers keeps the hover that raised it.
  float lift = 0;
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;

  // Paint.
  std::optional<Background> background{};
  Sides<float> border{};
  Rgba border_color{0, 0, 0, 0};
  Corners radii{};
  std::vector<BoxShadow> shadows{};
  float opacity = 1;
  // Painted moved by `translate` and scaled by `transform_scale` about the
  // box's centre, through a layer; the layout and hit testing keep the box.
  Point translate{};
  float transform_scale = 1;
  std::optional<Cursor> cursor{};
  Visibility visibility = Visibility::Visible;
  TextStyleRefinement text{};
};

}  // namespace qh_gui
