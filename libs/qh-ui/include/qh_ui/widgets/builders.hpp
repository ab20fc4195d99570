// The element builders that fix the launcher's look: the dialog card, dialog
// buttons, tile buttons, the dialog header, icons, embedded pictures,
// tooltips, and the line breaker the paragraphs use.
//
//   auto hover = Anim::keyed("confirm-ok-hover", 250, kEase, window, cx);
//   float h = Anim::value(hover, window, cx);
//   Element card = modal_card("confirm-card", 440)
//       .child(dialog_header(window, "Сбросить папку игры?", 20, message, 374, 24))
//       .child(on_hover_anim(dialog_button("confirm-ok", DialogButtonTone::Danger, "Сбросить", h,
//                                          hover.read().is_on(), 1), hover)
//                  .on_click(...));
//   Element tile = hover_icon_button("open-folder", "open-folder", TileLayout::Compact, TileTone::Violet,
//                                    "Папка", "icons/folder.svg", window, cx);
//
// Sizes are logical pixels; hover is the eased 0..1 value of the caller's
// Anim, hovered its on flag, opacity fades a whole dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/text.hpp>
#include <qh_gui/window.hpp>

#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/color.hpp"

namespace qh_ui::widgets {

// The card of a dialog: `width` wide, padding 32, radius 24, 1 px #262626
// border, drop shadows and a 145-degree fill; presses inside never reach the
// backdrop behind it.
[[nodiscard]] qh_gui::Element modal_card(std::string id, float width);

// A framed section of the main window (the play and news panels): 24 px
// inside, a 1 px #262626 border, radius 20, a soft drop shadow and a
// 145-degree fill; a column filling its parent, clipping what overflows.
[[nodiscard]] qh_gui::Element section_card(std::string id);

// The fill of a dialog's footer button: a faint glass one with a grey
// border, the orange accent, or the red of a destructive answer.
enum class DialogButtonTone : std::uint8_t { Neutral, Accent, Danger };

[[nodiscard]] qh_gui::Element dialog_button(std::string id, DialogButtonTone tone, std::string label, float hover,
                                            bool hovered, float opacity);

// How a tile button stands: raised (a resting drop shadow, at least 56 tall),
// flat (no resting shadow) or compact (raised, no minimum height, 14 px above
// and below its content).
enum class TileLayout : std::uint8_t { Raised, Flat, Compact };
// The colour a tile's border and glow turn to under the pointer: orange,
// violet (settings) or red (a destructive tile, whose label is red too).
enum class TileTone : std::uint8_t { Accent, Violet, Danger };

// A tile button with an icon and a label.
[[nodiscard]] qh_gui::Element icon_button(std::string id, TileLayout layout, TileTone tone, std::string label,
                                          std::string icon_path, const qh_gui::Entity<Anim>& hover_anim, float hover,
                                          bool hovered);
// icon_button with its own hover Anim, kept in the window under `anim_id`
// and eased like every button (kButtonEase over kButtonHoverMs).
[[nodiscard]] qh_gui::Element hover_icon_button(std::string id, const qh_gui::ElementId& anim_id, TileLayout layout,
                                                TileTone tone, std::string label, std::string icon_path,
                                                qh_gui::Window& window, qh_gui::App& cx);

// Turns `anim` on while the pointer is over the element.
[[nodiscard]] qh_gui::Element on_hover_anim(qh_gui::Element element, const qh_gui::Entity<Anim>& anim);

// The title block of a dialog, with an optional wrapped description.
[[nodiscard]] qh_gui::Element dialog_header(qh_gui::Window& window, std::string title, float title_size,
                                            std::optional<std::string> description, float description_width,
                                            float spacing_below, float description_line_height = 17);

// An embedded SVG, size × size, tinted, neither growing nor shrinking.
[[nodiscard]] qh_gui::Element icon(std::string path, float size, Color color);
// An embedded raster picture, kept whole and in proportion in its box.
[[nodiscard]] qh_gui::Element asset_image(std::string path);

// The card a tooltip shows.
struct TitleTooltip {
  std::string text;
  [[nodiscard]] qh_gui::Element element() const;
};
// Shows `text` once the pointer has rested on the element for 500 ms.
[[nodiscard]] qh_gui::Element with_tooltip(qh_gui::Element element, std::string text);

// Byte ranges of the lines `text` breaks into at `width`: at newlines, after
// runs of spaces and after a hyphen between letters; a word wider than the
// width stays whole on a line of its own.
using LineRange = std::pair<std::size_t, std::size_t>;
[[nodiscard]] std::vector<LineRange> wrap_lines(std::string_view text, float font_size, float font_weight,
                                                float width, qh_gui::TextEngine& text_system);
[[nodiscard]] std::vector<LineRange> wrap_lines(std::string_view text, float font_size, float font_weight,
                                                float width, qh_gui::Window& window);

}  // namespace qh_ui::widgets
