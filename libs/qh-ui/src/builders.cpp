// The shared element builders.
#include "qh_ui/widgets/builders.hpp"

#include <cmath>

#include <qh_base/ascii.hpp>
#include <qh_gui/services.hpp>

#include "qh_ui/fx.hpp"
#include "qh_ui/modals/settings/para.hpp"
#include "qh_ui/widgets/dialog.hpp"

namespace qh_ui::widgets {
namespace {

using qh_gui::px;

constexpr Color kBorder = Color::hex(0x262626);
constexpr Color kDialogBg = Color::hex(0x141414);
constexpr float kCardPadding = 32;
constexpr float kCardBorder = 1;

qh_gui::Element stop_presses(qh_gui::Element e) {
  return std::move(e)
      .on_mouse_down(qh_gui::MouseButton::Left,
                     [](const qh_gui::MouseDownEvent&, qh_gui::EventContext& cx) { cx.stop_propagation(); })
      .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& cx) { cx.stop_propagation(); });
}

Gradient gradient(float angle, Color a, Color b) { return Gradient{angle, {{a, 0}, {b, 1}}}; }

struct ButtonLook {
  Gradient rest;
  Gradient hovered;
  std::vector<Shadow> shadow_rest;
  std::vector<Shadow> shadow_hover;
  Color label;
  std::uint16_t weight;
  float lift;
};

ButtonLook button_look(std::uint8_t variant) {
  auto glow = [](std::uint32_t rgb) {
    return std::pair{std::vector<Shadow>{{0, 4, 12, 0, Color::hex(rgb, 0.3f)}},
                     std::vector<Shadow>{{0, 6, 20, 0, Color::hex(rgb, 0.4f)}}};
  };
  switch (variant) {
    case 1: {
      auto [rest, hover] = glow(0xf97316);
      return {gradient(135, Color::hex(0xf97316), Color::hex(0xea580c)),
              gradient(135, Color::hex(0xfb923c), Color::hex(0xf97316)), rest, hover, Color::hex(0xffffff), 600, 2};
    }
    case 2: {
      auto [rest, hover] = glow(0xef4444);
      return {gradient(135, Color::hex(0xef4444), Color::hex(0xdc2626)),
              gradient(135, Color::hex(0xf87171), Color::hex(0xef4444)), rest, hover, Color::hex(0xffffff), 600, 2};
    }
    default: {
      const std::vector<Shadow> s{{0, 2, 6, 0, Color::hex(0x000000, 0.15f)}};
      return {gradient(135, Color::hex(0xffffff, 0.03f), Color::hex(0xffffff, 0.01f)),
              gradient(135, Color::hex(0xffffff, 0.08f), Color::hex(0xffffff, 0.04f)), s, s, Color::hex(0xfafafa),
              500, 1};
    }
  }
}

struct TileLook {
  Color accent;
  Color text;
  Color glow;
};

TileLook tile_look(std::uint8_t variant) {
  switch (variant) {
    case 1:
      return {Color::hex(0x8b5cf6, 0.4f), Color::hex(0xfafafa), Color::hex(0x8b5cf6, 0.1f)};
    case 2:
      return {Color::hex(0xef4444, 0.5f), Color::hex(0xf87171), Color::hex(0xef4444, 0.12f)};
    default:
      return {Color::hex(0xf97316, 0.4f), Color::hex(0xfafafa), Color::hex(0xf97316, 0.1f)};
  }
}

float nearest(float v) { return std::round(v); }

bool is_letter(char32_t cp) {
  if (qh_base::is_ascii_alpha(cp)) return true;
  if (cp <= 0xFF) return false;
  return modals::settings::para::is_alphabetic(cp);
}

}  // namespace

qh_gui::Element modal_card(std::string id, float width) {
  const std::vector<Shadow> shadows{{0, 24, 64, 0, Color::hex(0x000000, 0.5f)},
                                    {0, 0, 0, 1, Color::hex(0xffffff, 0.03f)}};
  return stop_presses(qh_gui::div()
                          .id(std::move(id))
                          .relative()
                          .w(px(width))
                          .p(kCardPadding)
                          .border(kCardBorder, to_rgba(kBorder))
                          .rounded(24)
                          .shadow(outer_shadows(shadows))
                          .cursor(qh_gui::Cursor::Arrow)
                          .occlude())
      .child(fx::fx_canvas({gradient(145, Color::hex(0x151515, 0.98f), Color::hex(0x0f0f0f, 0.99f))}, {}, 24, 1, 0));
}

float card_content_width(float card_width) { return card_width - 2 * (kCardPadding + kCardBorder); }

qh_gui::Element dialog_button(std::string id, std::uint8_t variant, std::string label, float hover, bool hovered,
                              float opacity) {
  const ButtonLook look = button_look(variant);
  std::vector<Shadow> shadows = fx::lerp_shadows(look.shadow_rest, look.shadow_hover, hover);
  for (Shadow& s : shadows) s.color.alpha *= opacity;
  const Color label_color = opacity < 1 ? composite_over(look.label, kDialogBg, opacity) : look.label;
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
                               .child(fx::fx_canvas({hovered ? look.hovered : look.rest}, {}, 12,
                                                    variant == 0 ? 1.0f : 0.0f, opacity))
                               .child(qh_gui::text(std::move(label))
                                          .text_size(15)
                                          .line_height_px(20)
                                          .no_wrap()
                                          .font_weight(look.weight)
                                          .text_color(to_rgba(label_color)));
  if (variant == 0) {
    Color border = mix_color(kBorder, Color::hex(0x404040), hover);
    border.alpha *= opacity;
    button.border(1, to_rgba(border));
  }
  return button;
}

qh_gui::Element on_hover_anim(qh_gui::Element element, const qh_gui::Entity<Anim>& anim) {
  return std::move(element).on_hover(
      [anim](bool over, qh_gui::EventContext& cx) { Anim::update_on(anim, over, cx.app()); });
}

qh_gui::Element icon_button(std::string id, std::uint8_t mode, std::uint8_t variant, std::string label,
                            std::string icon_path, const qh_gui::Entity<Anim>& hover_anim, float hover,
                            bool hovered) {
  const TileLook look = tile_look(variant);
  std::vector<Shadow> rest;
  if (mode != 1) {
    rest = {{0, 2, 8, 0, Color::hex(0x000000, 0.2f)}, {0, 1, 0, 0, Color::hex(0xffffff, 0.05f), true}};
  }
  const std::vector<Shadow> lifted{{0, 4, 16, 0, Color::hex(0x000000, 0.3f)}, {0, 0, 0, 1, look.glow}};
  const std::vector<Shadow> shadows = fx::lerp_shadows(rest, lifted, hover);
  Gradient fill = gradient(135, Color::hex(0xffffff, 0.05f), Color::hex(0xffffff, 0.02f));
  if (hovered) {
    fill = variant == 2 ? gradient(135, Color::hex(0xef4444, 0.14f), Color::hex(0xdc2626, 0.07f))
                        : gradient(135, Color::hex(0xffffff, 0.10f), Color::hex(0xffffff, 0.05f));
  }
  const float vertical = mode == 2 ? 14 : 10;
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
                             .border(1, to_rgba(mix_color(kBorder, look.accent, hover)))
                             .shadow(outer_shadows(shadows))
                             .cursor(qh_gui::Cursor::PointingHand)
                             .child(fx::fx_canvas({fill}, shadows, 12, 1, 1))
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
  if (mode != 2) tile.min_h(px(56));
  return on_hover_anim(std::move(tile), hover_anim);
}

qh_gui::Element dialog_header(qh_gui::Window& window, std::string title, float title_size,
                              std::optional<std::string> description, float description_width, float spacing_below,
                              float description_line_height) {
  qh_gui::Element title_el = qh_gui::div()
                                 .text_size(title_size)
                                 .font_weight(700)
                                 .text_color(to_rgba(Color::hex(0xfafafa)))
                                 .line_height_px(nearest(0.97f * title_size) + nearest(0.305f * title_size))
                                 .child(qh_gui::text(std::move(title)));
  qh_gui::Element column = qh_gui::div().flex_col().margin({px(0), px(0), px(spacing_below), px(0)});
  if (!description) return std::move(column).child(std::move(title_el));
  title_el.margin({px(0), px(0), px(6), px(0)});
  column.child(std::move(title_el));
  column.child(modals::settings::para::paragraph(*description,
                                                 {.color = to_rgba(Color::hex(0x52525b)),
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
  const std::vector<Shadow> shadow{{0, 2, 6, 0, Color::hex(0x000000, 0.18f)}};
  // The offset is a margin, not a shift: it counts in the tooltip's size, so
  // the window's rule that keeps a tooltip inside it keeps the card inside too.
  return qh_gui::div()
      .margin({px(18), px(0), px(0), px(10)})
      .font_family("Segoe UI")
      .text_size(12)
      .font_weight(400)
      .line_height_px(16)
      .text_color(to_rgba(Color::hex(0x1a1a1a)))
      .bg(to_rgba(Color::hex(0xf9f9f9)))
      .border(1, to_rgba(Color::hex(0xd5d5d5)))
      .p(4)
      .corners({4, 8, 4, 8})
      .shadow(outer_shadows(shadow))
      .child(qh_gui::text(text));
}

qh_gui::Element with_tooltip(qh_gui::Element element, std::string text) {
  return std::move(element).tooltip([tip = TitleTooltip{std::move(text)}] { return tip.element(); });
}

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
      out.emplace_back(source_start, source_start);
    } else {
      const auto runs = modals::settings::para::text_runs(line, font_weight, qh_gui::Rgba{});
      const qh_gui::ShapedLine shaped = text_system.shape_line(line, font_size, runs);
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
          const char32_t before = modals::settings::para::code_point_before(line, i);
          const char32_t after = modals::settings::para::code_point_at(line, i + 1);
          if (is_letter(before) && is_letter(after)) candidates.push_back({i + 1, i + 1});
        }
      }
      std::size_t trimmed = line.size();
      while (trimmed > 0 && line[trimmed - 1] == ' ') --trimmed;
      candidates.push_back({trimmed, line.size()});

      std::size_t start = line.find_first_not_of(' ');
      if (start == std::string_view::npos) start = line.size();
      std::optional<Candidate> accepted;
      for (const Candidate& c : candidates) {
        if (c.end <= start) continue;
        if (accepted &&
            shaped.x_for_index(c.end) - shaped.x_for_index(start) > width + kTolerance) {
          out.emplace_back(source_start + start, source_start + accepted->end);
          start = accepted->next;
        }
        accepted = c;
      }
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
  if (services == nullptr || !services->text) return {{0, text.size()}};
  return wrap_lines(text, font_size, font_weight, width, *services->text);
}

}  // namespace qh_ui::widgets

namespace qh_ui::modals::settings {

qh_gui::Element hint_text(qh_gui::Element parent, std::string text) {
  return std::move(parent).child(qh_gui::div()
                                     .text_size(13)
                                     .line_height_px(17)
                                     .text_color(widgets::to_rgba(widgets::Color::hex(0xa1a1aa)))
                                     .margin({qh_gui::px(0), qh_gui::px(0), qh_gui::px(10), qh_gui::px(0)})
                                     .child(qh_gui::text(std::move(text))));
}

}  // namespace qh_ui::modals::settings
