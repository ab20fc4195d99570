// The footer line, the version corner and the letter-spaced text line.
#include "qh_ui/views/footer.hpp"

#include <algorithm>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <qh_base/utf8.hpp>
#include <qh_gui/services.hpp>
#include <qh_gui/text.hpp>

#include "qh_ui/stores.hpp"
#include "qh_ui/widgets/color.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::views::footer {
namespace {

using qh_gui::px;
using widgets::Color;
using widgets::to_rgba;

constexpr Color kQuiet = palette::kDim;

// tm_year counts from 1900, so 125 stands for 2025. The footer asks at each render, so a new year
// shows with the next redraw.
int local_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// Byte offsets where the characters of `text` start.
std::vector<std::size_t> character_starts(std::string_view text) {
  // The offsets come out in ascending order, which the binary search in SpacedLine::paint needs. A
  // two-byte letter followed by "a" gives 0 and 2.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); i = qh_base::next_char(text, i)) starts.push_back(i);
  return starts;
}

// The shaped line, drawn with the extra spacing and the inherited colour and
// alignment; glyphs of colour emoji fonts are left out.
class SpacedLine final : public qh_gui::CustomElement {
 public:
  // `width` must already include the extra spacing, and `starts` must be ascending and belong to
  // the text that `line` was shaped from; nothing here checks either.
  SpacedLine(qh_gui::ShapedLine line, std::vector<std::size_t> starts, float width, float spacing, float line_height,
             std::shared_ptr<qh_gui::TextSystem> fonts)
      : m_line(std::move(line)),
        m_starts(std::move(starts)),
        m_width(width),
        m_spacing(spacing),
        m_line_height(line_height),
        m_fonts(std::move(fonts)) {}

  // Keeps the inherited colour and alignment for paint, which is given no style of its own, so
  // layout has to run first. The least and the preferred width are the same, so the line never
  // wraps, and its height doesn't depend on the width offered.
  qh_gui::IntrinsicSize request_layout(const qh_gui::TextStyle& style) override {
    m_color = style.color;
    m_align = style.align;
    return {m_width, m_width, [h = m_line_height](float) { return h; }};
  }

  void paint(qh_gui::Bounds bounds, qh_gui::Scene& scene, qh_gui::Window&) override {
    // The room left beside the line: centred text moves by half of it, right-aligned text by all
    // of it, other text stays at the left edge.
    const float free = bounds.width - m_width;
    const float shift = m_align == qh_gui::TextAlign::Center ? free / 2 : m_align == qh_gui::TextAlign::Right ? free : 0;
    // Centres the glyphs' ascent and descent in the line height. With a line height of 13, ascent
    // 10 and descent 2, the baseline lies 0.5 + 10 = 10.5 below the top.
    const float baseline =
        bounds.y + (m_line_height - m_line.ascent - m_line.descent) / 2 + m_line.ascent;
    for (const qh_gui::StyleSpan& span : m_line.spans) {
      // Only the drawing is skipped: the other glyphs keep their places, so a gap stays. Without a
      // font system no span is left out.
      if (m_fonts && m_fonts->is_color(span.font)) continue;
      qh_gui::GlyphRun run{.font = span.font, .font_size = m_line.font_size, .origin = {bounds.x + shift, baseline},
                           .color = m_color, .glyphs = {}};
      // The second condition keeps a span that reaches past the glyph list from reading beyond its
      // end.
      for (std::size_t k = span.first_glyph; k < span.end_glyph && k < m_line.glyphs.size(); ++k) {
        const qh_gui::ShapedGlyph& g = m_line.glyphs[k];
        // The glyph's character ordinal: how many characters start before it.
        const auto before = std::lower_bound(m_starts.begin(), m_starts.end(), g.index) - m_starts.begin();
        // Each glyph moves right by one spacing for every character before it. If characters start
        // at 0, 2 and 3, the glyph at byte 3 has two before it and moves by 0.4 at a spacing of
        // 0.2. Glyphs that share a character's offset move together.
        run.glyphs.push_back(
            {g.glyph_id, {g.x + g.offset.x + static_cast<float>(before) * m_spacing, g.offset.y}});
      }
      // Spans that gave no glyphs add nothing to the scene.
      if (!run.glyphs.empty()) scene.push_glyph_run(std::move(run));
    }
  }

 private:
  qh_gui::ShapedLine m_line;
  std::vector<std::size_t> m_starts;
  // Full width of the line, with one spacing counted for every character.
  float m_width;
  float m_spacing;
  float m_line_height;
  std::shared_ptr<qh_gui::TextSystem> m_fonts;
  // Colour and alignment are placeholders until request_layout fills them in.
  qh_gui::Rgba m_color{};
  qh_gui::TextAlign m_align = qh_gui::TextAlign::Left;
};

}  // namespace

std::string footer_text(int year) { return fmt::format("© {} Quendarholm · Ролевой сервер Minecraft", year); }

// Shapes the text once without spacing and leaves the spacing to SpacedLine, which shifts the
// finished glyphs. The box gets a fixed size and doesn't shrink, so the layout around it can't
// squeeze the line.
qh_gui::Element letter_spaced_text(std::string text, float font_size, std::uint16_t weight, float spacing,
                                   float line_height, qh_gui::Window& window) {
  std::shared_ptr<qh_gui::TextSystem> fonts;
  // The services may be absent or their text system of another type; `fonts` then stays null, the
  // line has no glyphs and only the spacing makes up its width.
  if (auto* services = window.app().try_global<qh_gui::ElementServices>()) {
    fonts = std::dynamic_pointer_cast<qh_gui::TextSystem>(services->text);
  }
  qh_gui::ShapedLine line;
  if (fonts) {
    const qh_gui::TextRun style{.font = {"Onest", weight, qh_gui::FontStyle::Normal}};
    line = fonts->shape_line(text, font_size, style);
  }
  std::vector<std::size_t> starts = character_starts(text);
  // Taken before `line` and `starts` are moved away below. The spacing also follows the last
  // character: "1.2.0" at 0.2 grows by 5 * 0.2 = 1 px, so right-aligned text ends that one spacing
  // before the edge.
  const float width = line.width + static_cast<float>(starts.size()) * spacing;
  auto painted = std::make_shared<SpacedLine>(std::move(line), std::move(starts), width, spacing, line_height,
                                              std::move(fonts));
  return qh_gui::div()
      .relative()
      .flex_none()
      .size(px(width), px(line_height))
      .child(qh_gui::custom(std::move(painted)).size_full());
}

qh_gui::Element FooterView::render(qh_gui::Window&, qh_gui::Context<FooterView>&) {
  return qh_gui::div()
      .id("footer")
      .size_full()
      .flex_row()
      .justify_center()
      .items(qh_gui::Align::Start)
      .padding({16, 0, 0, 0})
      .text_size(11)
      .font_weight(400)
      .line_height_px(14)
      .text_color(to_rgba(kQuiet))
      .child(qh_gui::div().id("footer-text").no_wrap().child(qh_gui::text(footer_text(local_year()))));
}

// The observer is registered before `info` is moved into the view. The view keeps the
// subscription, so it is redrawn for as long as it exists when the app info changes.
VersionCornerView VersionCornerView::make(qh_gui::Context<VersionCornerView>& cx) {
  auto info = stores::Stores::get(cx.app()).info;
  auto changed = cx.observe(info, [](VersionCornerView&, auto, qh_gui::Context<VersionCornerView>& vcx) { vcx.notify(); });
  return VersionCornerView{std::move(info), std::move(changed)};
}

qh_gui::Element VersionCornerView::render(qh_gui::Window& window, qh_gui::Context<VersionCornerView>&) {
  const state::info::AppInfo& shown = info.read();
  qh_gui::Element lines = qh_gui::div()
                              .id("version-corner")
                              .absolute()
                              .right(px(16))
                              .bottom(px(16))
                              .flex_col()
                              .items(qh_gui::Align::End)
                              .gap(4)
                              .text_align(qh_gui::TextAlign::Right)
                              .no_wrap()
                              .text_size(10)
                              .font_weight(400)
                              .line_height_px(13)
                              .text_color(to_rgba(kQuiet));
  lines.child(letter_spaced_text(shown.launcher_version, 10, 400, 0.2f, 13, window));
  // The game version may be missing. The column is anchored at the bottom, so when this line
  // appears it lifts the launcher version by its height and the gap, 13 + 4 = 17 px.
  if (shown.game_version) lines.child(letter_spaced_text(*shown.game_version, 10, 400, 0.2f, 13, window));
  // The relative, full-size parent is what the column's right and bottom distances are measured
  // from.
  return qh_gui::div().relative().size_full().child(std::move(lines));
}

}  // namespace qh_ui::views::footer
