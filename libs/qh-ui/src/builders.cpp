// The shared element builders.
#include "qh_ui/widgets/builders.hpp"

#include <cmath>

#include <qh_base/ascii.hpp>
#include <qh_gui/services.hpp>

#include "qh_ui/fx.hpp"
#include "qh_ui/modals/settings/para.hpp"
#include "qh_ui/widgets/dialog.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::widgets {
namespace {

using qh_gui::px;

// Builds the shared cards, buttons, tiles, headers and tooltips, and breaks text into lines.
// Cards, buttons and tiles get their outer shadows from the element itself and their gradient from
// an fx_canvas child. Hover state lives outside, in an Anim entity: hover_icon_button reads its
// value and flag and passes them to icon_button, and on_hover_anim writes pointer changes back to
// the same entity. wrap_lines stands apart from these and returns byte ranges of its input.
constexpr float kCardPadding = 32;
constexpr float kCardBorder = 1;

// Stops left presses and clicks inside the element from going on to handlers further out, so that
// clicking on a card does not count as clicking on what surrounds it.
qh_gui::Element stop_presses(qh_gui::Element e) {
  return std::move(e)
      .on_mouse_down(qh_gui::MouseButton::Left,
                     [](const qh_gui::MouseDownEvent&, qh_gui::EventContext& cx) { cx.stop_propagation(); })
      .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& cx) { cx.stop_propagation(); });
}

Gradient gradient(float angle, Color a, Color b) { return Gradient{angle, {{a, 0}, {b, 1}}}; }

// The two ends between which dialog_button moves. Shadows and lift follow the hover value
// gradually, while the gradient changes at once with the hovered flag.
struct ButtonLook {
  Gradient rest;
  Gradient hovered;
  std::vector<Shadow> shadow_rest;
  std::vector<Shadow> shadow_hover;
  Color label;
  std::uint16_t weight;
  float lift;
};

ButtonLook button_look(DialogButtonTone tone) {
  auto glow = [](Color base) {
    return std::pair{std::vector<Shadow>{{0, 4, 12, 0, base.at(0.3f)}}, std::vector<Shadow>{{0, 6, 20, 0, base.at(0.4f)}}};
  };
  switch (tone) {
    case DialogButtonTone::Accent: {
      auto [rest, hover] = glow(palette::kAccent);
      return {gradient(135, palette::kAccent, palette::kAccentDark),
              gradient(135, palette::kAccentLight, palette::kAccent), rest, hover, palette::kWhite, 600, 2};
    }
    case DialogButtonTone::Danger: {
      auto [rest, hover] = glow(palette::kDanger);
      return {gradient(135, palette::kDanger, palette::kDangerDark),
              gradient(135, palette::kDangerLight, palette::kDanger), rest, hover, palette::kWhite, 600, 2};
    }
    case DialogButtonTone::Neutral:
    default: {
      const std::vector<Shadow> s{{0, 2, 6, 0, palette::kBlack.at(0.15f)}};
      return {gradient(135, palette::kWhite.at(0.03f), palette::kWhite.at(0.01f)),
              gradient(135, palette::kWhite.at(0.08f), palette::kWhite.at(0.04f)), s, s, palette::kText,
              500, 1};
    }
  }
}

struct TileLook {
  Color accent;
  Color text;
  Color glow;
};

TileLook tile_look(TileTone tone) {
  switch (tone) {
    case TileTone::Violet:
      return {palette::kViolet.at(0.4f), palette::kText, palette::kViolet.at(0.1f)};
    case TileTone::Danger:
      return {palette::kDanger.at(0.5f), palette::kDangerLight, palette::kDanger.at(0.12f)};
    case TileTone::Accent:
    default:
      return {palette::kAccent.at(0.4f), palette::kText, palette::kAccent.at(0.1f)};
  }
}

float nearest(float v) { return std::round(v); }

bool is_letter(char32_t cp) {
  if (qh_base::is_ascii_alpha(cp)) return true;
  // Beyond ASCII, nothing up to U+00FF counts as a letter, so a hyphen next to é (U+00E9) offers
  // no line break.
  if (cp <= 0xFF) return false;
  return modals::settings::para::is_alphabetic(cp);
}

}  // namespace

qh_gui::Element modal_card(std::string id, float width) {
  const std::vector<Shadow> shadows{{0, 24, 64, 0, palette::kBlack.at(0.5f)},
                                    {0, 0, 0, 1, palette::kWhite.at(0.03f)}};
  return stop_presses(qh_gui::div()
                          .id(std::move(id))
                          .relative()
                          .w(px(width))
                          .p(kCardPadding)
                          .border(kCardBorder, to_rgba(palette::kBorder))
                          .rounded(24)
                          .shadow(outer_shadows(shadows))
                          .cursor(qh_gui::Cursor::Arrow)
                          .occlude())
      .child(fx::fx_canvas(
          {.fills = {gradient(145, palette::kSurfaceCard.at(0.98f), palette::kSurfaceSunken.at(0.99f))},
           .radius = 24, .outset = 1}));
}

qh_gui::Element section_card(std::string id) {
  // The one list is used twice: outer_shadows picks the outer shadow and fx_canvas paints only the
  // inset one, so neither is drawn double.
  static const std::vector<Shadow> shadows{{0, 8, 32, 0, palette::kBlack.at(0.3f)},
                                           {0, 1, 0, 0, palette::kWhite.at(0.03f), true}};
  return qh_gui::div()
      .id(std::move(id))
      .size_full()
      .flex_col()
      .overflow_hidden()
      .p(24)
      .border(1, to_rgba(palette::kBorder))
      .rounded(20)
      .shadow(outer_shadows(shadows))
      .child(fx::fx_canvas({.fills = {gradient(145, palette::kSurfaceCard.at(0.88f), palette::kSurfacePanel.at(0.92f))},
                            .shadows = shadows, .radius = 20, .outset = 1}));
}

// Padding and border count on both sides: 2 * (32 + 1) = 66, so a 480 px card leaves 414 px for
// its content.
float card_content_width(float card_width) { return card_width - 2 * (kCardPadding + kCardBorder); }

// Opacity is applied to each part by itself: shadows, fill, label and border. hover is the blend
// value from 0 to 1, hovered the plain flag that picks the gradient.
qh_gui::Element dialog_button(std::string id, DialogButtonTone tone, std::string label, float hover, bool hovered,
                              float opacity) {
  const ButtonLook look = button_look(tone);
  const bool neutral = tone == DialogButtonTone::Neutral;
  std::vector<Shadow> shadows = fx::lerp_shadows(look.shadow_rest, look.shadow_hover, hover);
  for (Shadow& s : shadows) s.color.alpha *= opacity;
  // The label is not made translucent but mixed towards the field colour, which gives an opaque
  // text colour; at full opacity it stays as it is.
  const Color label_color = opacity < 1 ? composite_over(look.label, palette::kSurfaceField, opacity) : look.label;
  qh_gui::Element button = qh_gui::div()
                               .id(std::move(id))
                               .relative()
                               .lift(hover * look.lift)
                               .flex_row()
                               .items_center()
                               .justify_center()
                               .p(14)
                               .rounded(12)
                               .shadow(outer_shadows(shadows))
                               .cursor(qh_gui::Cursor::PointingHand)
                               .child(fx::fx_canvas({.fills = {hovered ? look.hovered : look.rest}, .radius = 12,
                                                     .outset = neutral ? 1.0f : 0.0f, .opacity = opacity}))
                               .child(qh_gui::text(std::move(label))
                                          .text_size(15)
                                          .line_height_px(20)
                                          .no_wrap()
                                          .font_weight(look.weight)
                                          .text_color(to_rgba(label_color)));
  // Only the neutral button has a border, which is why its canvas alone has an outset of 1: the
  // fill then reaches under the border.
  if (neutral) {
    Color border = palette::hover_border(palette::kBorderHover, hover);
    border.alpha *= opacity;
    button.border(1, to_rgba(border));
  }
  return button;
}

qh_gui::Element on_hover_anim(qh_gui::Element element, const qh_gui::Entity<Anim>& anim) {
  return std::move(element).on_hover(
      [anim](bool over, qh_gui::EventContext& cx) { Anim::update_on(anim, over, cx.app()); });
}

// hover and hovered decide the look of this frame; hover_anim is only handed to the hover handler,
// which changes it for later frames.
qh_gui::Element icon_button(std::string id, TileLayout layout, TileTone tone, std::string label,
                            std::string icon_path, const qh_gui::Entity<Anim>& hover_anim, float hover,
                            bool hovered) {
  const TileLook look = tile_look(tone);
  std::vector<Shadow> rest;
  // A flat tile starts without shadows, and lerp_shadows lets the lifted ones grow out of nothing.
  // For the others the second pair mixes an inset with an outer shadow, which cannot be blended,
  // so the whole list switches at a hover value of 0.5.
  if (layout != TileLayout::Flat) {
    rest = {{0, 2, 8, 0, palette::kBlack.at(0.2f)}, {0, 1, 0, 0, palette::kWhite.at(0.05f), true}};
  }
  const std::vector<Shadow> lifted{{0, 4, 16, 0, palette::kBlack.at(0.3f)}, {0, 0, 0, 1, look.glow}};
  const std::vector<Shadow> shadows = fx::lerp_shadows(rest, lifted, hover);
  Gradient fill = gradient(135, palette::kWhite.at(0.05f), palette::kWhite.at(0.02f));
  if (hovered) {
    fill = tone == TileTone::Danger ? gradient(135, palette::kDanger.at(0.14f), palette::kDangerDark.at(0.07f))
                        : gradient(135, palette::kWhite.at(0.10f), palette::kWhite.at(0.05f));
  }
  // The compact tile gets its height from its padding and content; the others have less padding
  // but are held to at least 56 px below.
  const float vertical = layout == TileLayout::Compact ? 14 : 10;
  qh_gui::Element tile = qh_gui::div()
                             .id(std::move(id))
                             .relative()
                             .lift(2 * hover)
                             .flex_row()
                             .items_center()
                             .justify_center()
                             .gap(8)
                             .padding({vertical, 18, vertical, 18})
                             .rounded(12)
                             .border(1, to_rgba(palette::hover_border(look.accent, hover)))
                             .shadow(outer_shadows(shadows))
                             .cursor(qh_gui::Cursor::PointingHand)
                             .child(fx::fx_canvas({.fills = {fill}, .shadows = shadows, .radius = 12, .outset = 1}))
                             .child(icon(std::move(icon_path), 18, look.text))
                             // The label keeps to one line: where the tile is
                             // narrower than icon and label, the side padding
                             // gives way, the content staying centred.
                             .child(qh_gui::text(std::move(label))
                                        .text_size(13)
                                        .font_weight(500)
                                        .text_color(to_rgba(look.text))
                                        .no_wrap()
                                        .grow(1)
                                        .shrink(0));
  if (layout != TileLayout::Compact) tile.min_h(px(56));
  return on_hover_anim(std::move(tile), hover_anim);
}

// The tile reads and writes the same keyed animation. anim_id is separate from the element's id,
// so the caller chooses which state the tile uses.
qh_gui::Element hover_icon_button(std::string id, const qh_gui::ElementId& anim_id, TileLayout layout, TileTone tone,
                                  std::string label, std::string icon_path, qh_gui::Window& window, qh_gui::App& cx) {
  const auto hover = Anim::keyed(anim_id, kButtonHoverMs, kButtonEase, window, cx);
  const float v = Anim::value(hover, window, cx);
  return icon_button(std::move(id), layout, tone, std::move(label), std::move(icon_path), hover, v,
                     hover.read().is_on());
}

qh_gui::Element dialog_header(qh_gui::Window& window, std::string title, float title_size,
                              std::optional<std::string> description, float description_width, float spacing_below,
                              float description_line_height) {
  // The title's line height is the sum of two separately rounded parts: at size 20, 19.4 gives 19
  // and 6.1 gives 6, together 25.
  qh_gui::Element title_el = qh_gui::div()
                                 .text_size(title_size)
                                 .font_weight(700)
                                 .text_color(to_rgba(palette::kText))
                                 .line_height_px(nearest(0.97f * title_size) + nearest(0.305f * title_size))
                                 .child(qh_gui::text(std::move(title)));
  qh_gui::Element column = qh_gui::div().flex_col().margin({px(0), px(0), px(spacing_below), px(0)});
  if (!description) return std::move(column).child(std::move(title_el));
  // The 6 px gap belongs to the title only when a description follows; the early return above
  // leaves a lone title without it.
  title_el.margin({px(0), px(0), px(6), px(0)});
  column.child(std::move(title_el));
  column.child(modals::settings::para::paragraph(*description,
                                                 {.color = to_rgba(palette::kDim),
                                                  .font_size = 13,
                                                  .font_weight = 500,
                                                  .line_height = description_line_height,
                                                  .max_width = description_width},
                                                 window));
  return column;
}

qh_gui::Element icon(std::string path, float size, Color color) {
  return qh_gui::svg(std::move(path)).size(px(size), px(size)).flex_none().tint(to_rgba(color));
}

qh_gui::Element asset_image(std::string path) { return qh_gui::img(std::move(path)); }

qh_gui::Element TitleTooltip::element() const {
  // A light card of its own, in the look of the desktop's tooltips.
  constexpr Color kTooltipText = Color::hex(0x1a1a1a);
  constexpr Color kTooltipFill = Color::hex(0xf9f9f9);
  constexpr Color kTooltipBorder = Color::hex(0xd5d5d5);
  const std::vector<Shadow> shadow{{0, 2, 6, 0, palette::kBlack.at(0.18f)}};
  // The offset is a margin, not a shift: it counts in the tooltip's size, so
  // the window's rule that keeps a tooltip inside it keeps the card inside too.
  return qh_gui::div()
      .margin({px(18), px(0), px(0), px(10)})
      .font_family("Segoe UI")
      .text_size(12)
      .font_weight(400)
      .line_height_px(16)
      .text_color(to_rgba(kTooltipText))
      .bg(to_rgba(kTooltipFill))
      .border(1, to_rgba(kTooltipBorder))
      .p(4)
      .corners({4, 8, 4, 8})
      .shadow(outer_shadows(shadow))
      .child(qh_gui::text(text));
}

qh_gui::Element with_tooltip(qh_gui::Element element, std::string text) {
  // The closure owns the text, so the tooltip can be built later, after the caller's string is
  // gone.
  return std::move(element).tooltip([tip = TitleTooltip{std::move(text)}] { return tip.element(); });
}

// Breaks text at newlines first, then fits each line greedily into width. Each range is a pair of
// byte offsets into text, without the spaces at which a line was broken. A line is shaped once as
// a whole, and the width of a piece is the difference between two x positions in it.
std::vector<LineRange> wrap_lines(std::string_view text, float font_size, float font_weight, float width,
                                  qh_gui::TextEngine& text_system) {
  constexpr float kTolerance = 0.515625f;
  std::vector<LineRange> out;
  std::size_t source_start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', source_start);
    const std::size_t source_end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(source_start, source_end - source_start);
    if (line.empty()) {
      // An empty line keeps its row as an empty range, so "a\n" gives [0, 1) and [2, 2).
      out.emplace_back(source_start, source_start);
    } else {
      const auto runs = modals::settings::para::text_runs(line, font_weight, qh_gui::Rgba{});
      const qh_gui::ShapedLine shaped = text_system.shape_line(line, font_size, runs);
      // end closes the row, next opens the following one. In "ab  cd" the spaces give {2, 4} and
      // are left out of both rows; in "well-known" the hyphen gives {5, 5} and stays on the first.
      struct Candidate {
        std::size_t end;
        std::size_t next;
      };
      std::vector<Candidate> candidates;
      // Runs of spaces that do not begin the line.
      for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == ' ' && line[i - 1] != ' ') {
          std::size_t j = i;
          while (j < line.size() && line[j] == ' ') ++j;
          candidates.push_back({i, j});  // from 1 on: a run that begins the line is no break
        }
        if (line[i] == '-') {
          // A hyphen breaks only between two letters, so "3-4" stays together.
          const char32_t before = modals::settings::para::code_point_before(line, i);
          const char32_t after = modals::settings::para::code_point_at(line, i + 1);
          if (is_letter(before) && is_letter(after)) candidates.push_back({i + 1, i + 1});
        }
      }
      std::size_t trimmed = line.size();
      while (trimmed > 0 && line[trimmed - 1] == ' ') --trimmed;
      // The line's end, without trailing spaces, closes the list, so that the last row is measured
      // like the others.
      candidates.push_back({trimmed, line.size()});

      std::size_t start = line.find_first_not_of(' ');
      if (start == std::string_view::npos) start = line.size();
      std::optional<Candidate> accepted;
      for (const Candidate& c : candidates) {
        if (c.end <= start) continue;
        // Once a candidate no longer fits, the row ends at the one accepted before it. With 10 px
        // per character and width 50, "aa bb cc" gives [0, 5) and [6, 8). The first candidate of a
        // row is taken unmeasured, so a word too long for the width overflows instead of being
        // cut.
        if (accepted &&
            shaped.x_for_index(c.end) - shaped.x_for_index(start) > width + kTolerance) {
          out.emplace_back(source_start + start, source_start + accepted->end);
          start = accepted->next;
        }
        accepted = c;
      }
      // With trailing spaces the row may already be out: for "ab " in a width too small for "ab",
      // the loop emits [0, 2) and moves start to 3, so nothing is left to add.
      if (accepted && accepted->end > start) out.emplace_back(source_start + start, source_start + accepted->end);
    }
    if (nl == std::string_view::npos) break;
    source_start = nl + 1;
  }
  return out;
}

std::vector<LineRange> wrap_lines(std::string_view text, float font_size, float font_weight, float width,
                                  qh_gui::Window& window) {
  auto* services = window.app().try_global<qh_gui::ElementServices>();
  // Without a text engine nothing can be measured, so the whole text comes back as one range,
  // newlines included.
  if (services == nullptr || !services->text) return {{0, text.size()}};
  return wrap_lines(text, font_size, font_weight, width, *services->text);
}

}  // namespace qh_ui::widgets
