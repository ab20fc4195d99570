// Markdown block rendering: the typography of each variant, the spacing
// between blocks, headings, paragraphs, quotations and bullet lists, the
// styled text runs, pixel snapping and the heading gradient.
#include <algorithm>
#include <any>
#include <cmath>

#include <qh_base/utf8.hpp>

#include "qh_ui/views/markdown.hpp"
#include "qh_ui/widgets/palette.hpp"
#include "views/markdown_render.hpp"

namespace qh_ui::views::markdown {

using qh_gui::Element;
using qh_gui::px;
using widgets::Color;

namespace {

// The browser's blue of a link in a plain (not rich) text.
constexpr Color kPlainLink = Color::hex(0x0000ee);
// Multiplies the alpha of struck rich text and of its underline; on a spoiler revealed by half it
// gives 0.5 * 0.7 = 0.35.
constexpr float kStrikeFactor = 0.7f;
// Lists nested deeper than this are drawn flat at this depth, so that a post
// nested thousands deep cannot exhaust the stack of the layout.
constexpr std::size_t kMaxListDepth = 16;

// Maps a heading level to an index into the three-entry style arrays. The clamp comes before the
// subtraction, so level 0 gives 0 instead of wrapping around, and level 6 shares index 2 with
// level 3.
std::size_t level_index(std::uint8_t level) { return std::clamp<std::size_t>(level, 1, 3) - 1; }

// Empty runs count as having nothing to show. The block spacing and the list rendering both decide
// by this test whether text is built.
template <class Runs>
bool has_visible(const Runs& runs, bool rich) {
  for (const RichRun& r : runs) {
    if (detail::visible(r, rich)) return true;
  }
  return false;
}

// An id without an animation reads as 0, which leaves a link in its resting colour and a spoiler
// fully hidden.
float hover_value(const detail::AnimMap& map, std::uint32_t id) {
  auto it = map.find(id);
  return it == map.end() ? 0.0f : it->second.second;
}

}  // namespace

// In rich mode a spoiler without text still counts, because paragraph_pieces puts a no-break space
// on each side of it and so gives it a width.
bool detail::visible(const RichRun& run, bool rich) { return !run.text.empty() || (rich && run.spoiler_id != 0); }

// Variants 0 and 1 have their own typography, and any other number gets the last branch. Line
// heights are factors of the font size: 13 * 1.6 = 20.8 for the first two, 14 * 1.65 = 23.1 for
// the last.
MarkdownStyle MarkdownStyle::for_variant(std::uint8_t variant) {
  MarkdownStyle s;
  if (variant == 0) {
    // With rich off, spoilers lose their separators and cover, links turn plain blue, and nested
    // lists vary their bullet shape by depth.
    s = MarkdownStyle{.text = palette::kMuted, .heading = palette::kMuted, .font_size = 13, .line_factor = 1.6f,
                      .heading_sizes = {26, 18, 15.21f}, .heading_weights = {700, 600, 700},
                      .heading_line_factor = 1.6f, .heading_top = {0, 0, 0}, .heading_bottom = {0, 20, 0},
                      .list_margin = 0, .list_gap = 0, .list_indent = 0, .quote_top = 0, .quote_bottom = 0,
                      .strong_weight = 700, .hold_first_heading_margin = false, .rich = false, .gradient_h2 = true};
  } else if (variant == 1) {
    s = MarkdownStyle{.text = palette::kText, .heading = palette::kText, .font_size = 13, .line_factor = 1.6f,
                      .heading_sizes = {20, 18, 16}, .heading_weights = {600, 600, 600},
                      .heading_line_factor = 1.6f, .heading_top = {16, 16, 16}, .heading_bottom = {8, 8, 8},
                      .list_margin = 8, .list_gap = 4, .list_indent = 20, .quote_top = 12, .quote_bottom = 12,
                      .strong_weight = 600, .hold_first_heading_margin = false, .rich = true, .gradient_h2 = true};
  } else {
    // A heading here gets no top margin until a styled block has come before it; see
    // block_spacing.
    s = MarkdownStyle{.text = palette::kText, .heading = palette::kText, .font_size = 14, .line_factor = 1.65f,
                      .heading_sizes = {17, 16, 14}, .heading_weights = {700, 700, 600},
                      .heading_line_factor = 1.3f, .heading_top = {20, 20, 16}, .heading_bottom = {8, 8, 6},
                      .list_margin = 6, .list_gap = 3, .list_indent = 20, .quote_top = 14, .quote_bottom = 0,
                      .strong_weight = 600, .hold_first_heading_margin = true, .rich = true, .gradient_h2 = false};
  }
  return s;
}

Snap snap_text_block(Drift& drift, float font_size, float line_height, std::uint64_t lines) {
  // A scale of zero or less counts as 1, which keeps the divisions below defined.
  const double S = drift.scale > 0 ? drift.scale : 1.0;
  const double L = line_height;
  const double snapped_line = std::round(L * S) / S;
  const double a = 0.97 * font_size, d = 0.305 * font_size;
  // Ascent and descent are rounded to whole pixels for the wanted baseline B, while the baseline
  // subtracted in the shift uses the unrounded a and d.
  const double A = std::round(a), D = std::round(d);
  const double B = std::floor((L - (A + D)) * 0.5) + A;
  const double E = drift.exact, P = drift.snapped;
  Snap out;
  out.shift = static_cast<float>(std::round((P - E + B) * S) / S - std::round(((snapped_line - (a + d)) * 0.5 + a) * S) / S);
  const double new_e = E + (snapped_line - L) * static_cast<double>(lines);
  const double new_p = std::round(new_e * S) / S;
  drift.exact = static_cast<float>(new_e);
  drift.snapped = static_cast<float>(new_p);
  // Compares with the snapped drift from before this block, so just the change is passed on; it is
  // 0 as long as the sum rounds to the same pixel.
  out.correction = static_cast<float>(P - new_p);
  return out;
}

// Splits runs into the pieces that are drawn, dropping empty text. Each piece points into `runs`,
// which must outlive the result. In rich mode neighbouring runs with one spoiler id form a group
// between two no-break spaces: "a", then spoiler 7 with "b" and "c", gives a, space, b, c, space.
std::vector<Piece> paragraph_pieces(const std::vector<RichRun>& runs, bool rich) {
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < runs.size();) {
    const RichRun& r = runs[i];
    if (!rich || r.spoiler_id == 0) {
      if (!r.text.empty()) pieces.push_back(Piece{r.text, &r, false});
      ++i;
      continue;
    }
    // The scan starts at i itself, so j ends at least one past it and the outer loop advances.
    std::size_t j = i;
    while (j < runs.size() && runs[j].spoiler_id == r.spoiler_id) ++j;
    pieces.push_back(Piece{"\u00a0", &runs[i], true});
    for (std::size_t k = i; k < j; ++k)
      if (!runs[k].text.empty()) pieces.push_back(Piece{runs[k].text, &runs[k], false});
    // The closing space takes its style from the last run of the group, the opening one from the
    // first. Both are marked as separators, which keeps strikes and link underlines off them.
    pieces.push_back(Piece{"\u00a0", &runs[j - 1], true});
    i = j;
  }
  return pieces;
}

// Returns how many lines to keep. At most one is dropped: two empty lines leave one, a single
// empty line leaves none.
std::size_t trim_last_empty_line(const RichLines& lines, bool rich) {
  if (lines.empty()) return 0;
  return has_visible(lines.back(), rich) ? lines.size() : lines.size() - 1;
}

// Works out the gap above each block. Touching margins collapse to the larger one instead of
// adding up: a bottom margin of 8 before a top margin of 12 gives a gap of 12. A block without
// content gets no gap value, which tells render_blocks to skip it, and what is left after the last
// block becomes the trailing space.
Spacing block_spacing(const RichText& blocks, const MarkdownStyle& style) {
  Spacing out;
  float carried = 0;
  bool styled_seen = false;
  for (const RichBlock block : blocks) {
    float top = 0, bottom = 0;
    bool content = true;
    bool styled = true;
    switch (block.kind()) {
      case RichBlock::Kind::Heading: {
        const std::size_t n = level_index(block.level());
        // While the style holds the margin, a heading keeps a top of 0 as long as the blocks
        // before it were unstyled paragraphs. An earlier heading, list or quotation ends this,
        // even one that is skipped for lack of content.
        top = style.hold_first_heading_margin && !styled_seen ? 0 : style.heading_top[n];
        bottom = style.heading_bottom[n];
        content = has_visible(block.runs(), style.rich);
        break;
      }
      case RichBlock::Kind::Paragraph: {
        const RichLines lines = block.lines();
        content = trim_last_empty_line(lines, style.rich) >= 1;
        const auto plain = [](const RichRun& r) { return !r.link && !r.bold && !r.italic && !r.strike && r.spoiler_id == 0; };
        bool one_plain_line = lines.size() == 1;
        if (one_plain_line) {
          for (const RichRun& r : lines[0]) one_plain_line = one_plain_line && plain(r);
        }
        // A paragraph of one line without any mark, or of no lines, does not count as styled. Two
        // lines do, even when both are plain.
        styled = !(lines.empty() || one_plain_line);
        break;
      }
      // A list counts as content even when it has no items or its items are empty.
      case RichBlock::Kind::List: top = bottom = style.list_margin; break;
      case RichBlock::Kind::Quote: {
        top = style.quote_top;
        bottom = style.quote_bottom;
        const RichRuns runs = block.runs();
        // A rich quotation has a box of its own to show, so it keeps its place without any text; a
        // plain one needs some text.
        content = style.rich || std::any_of(runs.begin(), runs.end(), [](const RichRun& r) { return !r.text.empty(); });
        break;
      }
    }
    if (content) {
      out.gaps.emplace_back(std::max(carried, top));
      carried = bottom;
    } else {
      out.gaps.emplace_back(std::nullopt);
      // A skipped block passes its margins on, merged with the carried one. An empty heading with
      // margins 16 and 8 after a carried 4 leaves 16 for the next block.
      carried = std::max({carried, top, bottom});
    }
    styled_seen = styled_seen || styled;
  }
  out.trailing = carried;
  return out;
}

// Colours text as a linear gradient at 135 degrees across the box, with one flat colour per
// character taken at its horizontal centre. The ranges are byte offsets that follow each other
// without holes from 0 to the end of the text, which recolor depends on.
std::vector<ColoredRange> gradient_runs(std::string_view text, const qh_gui::FontDescriptor& font, float font_size,
                                        float box_width, float box_height, qh_gui::TextEngine& engine) {
  const qh_gui::TextRun style{.font = font, .color = {1, 1, 1, 1}};
  const qh_gui::ShapedLine line = engine.shape_line(text, font_size, std::span<const qh_gui::TextRun>(&style, 1));
  constexpr double kAngle = 135.0 * 3.14159265358979323846 / 180.0;
  const double sin_a = std::sin(kAngle), cos_a = std::cos(kAngle);
  // The length of the gradient line over the box. The height counts here, but characters are
  // sampled at mid-height, so t has no vertical term. In a 200 by 30 box, t = 0.5 + (c - 100) /
  // 230: about 0.07 at the left edge and 0.93 at the right.
  const double denominator = std::abs(cos_a) * box_height + std::abs(sin_a) * box_width;
  std::vector<ColoredRange> out;
  for (std::size_t i = 0; i < text.size();) {
    // One range per character; a maximal run of broken bytes counts as one.
    const std::size_t end = i + qh_base::decode_utf8(text.substr(i)).length;
    const double c = (line.x_for_index(i) + line.x_for_index(end)) / 2.0;
    // A box without size has no gradient line; t = 0 then gives the starting colour.
    double t = denominator > 0 ? (c - box_width / 2.0) * sin_a / denominator + 0.5 : 0.0;
    Color color = t <= 0  ? palette::kText
                  : t > 1 ? palette::kMuted
                          : widgets::mix_color(palette::kText, palette::kMuted, static_cast<float>(t));
    out.push_back(ColoredRange{i, end, color});
    i = end;
  }
  return out;
}

// Derives the bullet from the rounded ascent A with whole-number steps, so it sits on pixels. For
// size 14 and factor 1.65: A = 14, D = 4, T = floor(2.55) = 2 and v = 28 / 3 cut to 9. That gives
// size 5, left 16 and top 2 + 7 = 9, where 7 is 7.5 cut down.
BulletMetrics bullet_metrics(float font_size, float line_factor) {
  const double L = static_cast<double>(line_factor) * font_size;
  const double A = std::round(0.97 * font_size), D = std::round(0.305 * font_size);
  const double T = std::floor((L - (A + D)) * 0.5);
  const auto v = static_cast<long>(2 * A / 3);
  BulletMetrics m;
  m.size = static_cast<float>((v + 1) / 2);
  m.left = static_cast<float>(v + 7);
  m.top = static_cast<float>(T + static_cast<double>(static_cast<long>(3 * (A - static_cast<double>(v)) / 2)));
  return m;
}

// `m.left` is a distance to the left of the origin, so the bullet hangs outside the item's box, in
// the indent where the style has one.
void paint_bullet(qh_gui::Scene& scene, qh_gui::Point origin, const BulletMetrics& m, float drift, Color color,
                  BulletKind kind) {
  const float left = std::round(origin.x) - m.left;
  // The drift is subtracted before rounding, as in the shift of snap_text_block, so the bullet
  // follows its line of text.
  const float top = std::round(m.top + origin.y - drift);
  const qh_gui::Rgba c = widgets::to_rgba(color);
  switch (kind) {
    case BulletKind::Disc:
      scene.push_quad(qh_gui::Quad{.bounds = {left, top, m.size, m.size}, .background = c,
                                   .corner_radii = qh_gui::Corners::all(m.size / 2)});
      break;
    case BulletKind::Ring:
      // The box reaches half a pixel past the disc's bounds on each side, so a size of 4 becomes 5
      // and the one-pixel border runs along the disc's edge.
      scene.push_quad(qh_gui::Quad{.bounds = {left - 0.5f, top - 0.5f, m.size + 1, m.size + 1},
                                   .corner_radii = qh_gui::Corners::all((m.size + 1) / 2),
                                   .border_widths = qh_gui::Edges::all(1), .border_color = c});
      break;
    case BulletKind::Square:
      scene.push_quad(qh_gui::Quad{.bounds = {left, top, m.size, m.size}, .background = c});
      break;
  }
}

namespace detail {

namespace {

// A rich link: the accent, lighter under the pointer.
Color link_color(const RenderCtx& ctx, const RichRun& run) {
  return widgets::mix_color(palette::kAccent, palette::kAccentLight, hover_value(ctx.links, run.link_id));
}

// In plain mode a link is blue and everything else has the block's colour. In rich mode the
// innermost mark decides, so bold text inside a link takes the bold colour.
Color piece_color(const RenderCtx& ctx, const RichRun& run, const TextParams& params) {
  if (!ctx.style.rich) {
    if (run.innermost == qh_logic::markdown::RunMark::Link || run.link) return kPlainLink;
    return params.color;
  }
  Color c = params.color;
  switch (run.innermost) {
    case qh_logic::markdown::RunMark::None: break;
    case qh_logic::markdown::RunMark::Bold: c = palette::kText; break;
    case qh_logic::markdown::RunMark::Link: c = link_color(ctx, run); break;
    case qh_logic::markdown::RunMark::Spoiler:
      c = palette::kText;
      // The reveal value becomes the alpha: at 0 the text is laid out but cannot be seen.
      c.alpha = hover_value(ctx.spoilers, run.spoiler_id);
      break;
  }
  if (run.strike) c.alpha *= kStrikeFactor;
  return c;
}

// Follows the link and not the innermost mark, so bold text inside a rich link keeps a
// link-coloured underline.
Color underline_color(const RenderCtx& ctx, const RichRun& run) {
  if (!ctx.style.rich) return kPlainLink;
  Color c = link_color(ctx, run);
  if (run.strike) c.alpha *= kStrikeFactor;
  return c;
}

// The runs of `runs` with every character of each gradient range recoloured.
std::vector<qh_gui::TextRun> recolor(const std::vector<qh_gui::TextRun>& runs, const std::vector<ColoredRange>& ranges,
                                     std::size_t text_size) {
  // Ranges that do not end exactly at the text's end were made for some other text; the runs then
  // keep their solid colours.
  if (ranges.empty() || ranges.back().end != text_size) return runs;
  std::vector<qh_gui::TextRun> out;
  std::size_t run = 0, run_start = 0;
  // Walks ranges and runs together. Each range copies font and decoration from the run that holds
  // its first byte and replaces length and colour. With runs of 3 and 2 bytes, the range starting
  // at byte 3 moves on to the second run.
  for (const ColoredRange& r : ranges) {
    while (run + 1 < runs.size() && r.start >= run_start + runs[run].length) run_start += runs[run++].length;
    qh_gui::TextRun piece = runs[run];
    piece.length = r.end - r.start;
    piece.color = widgets::to_rgba(r.color);
    out.push_back(piece);
  }
  return out;
}

}  // namespace

namespace {

// A piece's link (underlined) and spoiler, joined to the range before when
// they continue it.
void add_ranges(const RenderCtx& ctx, const Piece& p, std::size_t start, std::size_t end, TextSlot& slot,
                std::vector<LinkRange>& links) {
  const RichRun& run = *p.run;
  if (!p.separator && run.link) {
    // Underlines stay one per piece, while link ranges are merged below, so a link with a bold
    // middle still is a single target for clicks and hovers.
    slot.underlines.push_back(Underline{start, end, underline_color(ctx, run)});
    if (!links.empty() && links.back().id == run.link_id && links.back().end == start) {
      links.back().end = end;
    } else {
      links.push_back(LinkRange{start, end, run.link_id, *run.link});
    }
  }
  // Separators are included here, so the spoiler's range also covers the spaces at both ends.
  if (ctx.style.rich && run.spoiler_id != 0) {
    auto& sp = slot.spoilers;
    if (!sp.empty() && sp.back().id == run.spoiler_id && sp.back().end == start) {
      sp.back().end = end;
    } else {
      // Strike and reveal come from the group's first piece; pieces joined later just extend the
      // end.
      sp.push_back(SpoilerRange{start, end, run.spoiler_id, run.strike, hover_value(ctx.spoilers, run.spoiler_id)});
    }
  }
}

}  // namespace

// Builds text and runs piece by piece into a shared slot, snaps the block, then stacks the text
// over its canvas. It advances `ctx.drift` and appends to `ctx.slots`, so blocks have to be
// rendered in document order.
Element render_paragraph(RenderCtx& ctx, const std::vector<RichRun>& runs, const TextParams& params) {
  const bool rich = ctx.style.rich;
  const std::vector<Piece> pieces = paragraph_pieces(runs, rich);
  auto slot = std::make_shared<TextSlot>();
  slot->size = params.size;
  slot->line_height = params.line_height;
  std::vector<LinkRange> links;
  for (const Piece& p : pieces) {
    const RichRun& run = *p.run;
    // Offsets are bytes in the joined text, the unit that the runs, links, underlines and spoilers
    // share.
    const std::size_t start = slot->text.size();
    slot->text += p.text;
    const std::size_t end = slot->text.size();
    const Color color = piece_color(ctx, run, params);
    slot->runs.push_back(qh_gui::TextRun{
        .length = end - start,
        .font = {"Onest", static_cast<std::uint16_t>(run.bold ? ctx.style.strong_weight : params.weight),
                 run.italic || params.italic ? qh_gui::FontStyle::Italic : qh_gui::FontStyle::Normal},
        .color = widgets::to_rgba(color),
        .decoration = !p.separator && run.strike ? qh_gui::Decoration::Strikethrough : qh_gui::Decoration::None});
    add_ranges(ctx, p, start, end, *slot, links);
  }
  // Gradients are looked up by block index, which render_blocks sets before the call. Without an
  // entry the heading keeps its solid colour.
  if (params.gradient) {
    if (auto it = ctx.gradients.find(ctx.block); it != ctx.gradients.end())
      slot->runs = recolor(slot->runs, it->second, slot->text.size());
  }
  // The slot's index selects its remembered line count, so text blocks must come in the same order
  // as when the counts were taken. A block without a count is taken as one line.
  const std::size_t position = ctx.slots.size();
  const std::uint64_t lines = position < ctx.memo_counts.size() ? ctx.memo_counts[position] : 1;
  const Snap snap = snap_text_block(ctx.drift, params.size, params.line_height, lines);
  slot->shift = snap.shift;
  ctx.slots.push_back(slot);

  Element text = qh_gui::styled_text(slot->text, slot->runs);
  Element box = qh_gui::div()
                    .flex_col()
                    .relative()
                    .text_size(params.size)
                    .line_height_px(params.line_height)
                    .font_family("Onest")
                    .font_weight(static_cast<std::uint16_t>(params.weight))
                    .text_color(widgets::to_rgba(params.color));
  // The link ranges are moved out here, whereas the spoilers stay in the slot because the canvas
  // needs them too.
  if (!links.empty() || !slot->spoilers.empty()) make_interactive(ctx, text, box, std::move(links), slot->spoilers);
  box.child(text_canvas(slot, rich));
  box.child(qh_gui::div().flex_col().relative().top(px(snap.shift)).child(std::move(text)));
  // The correction goes into the bottom margin, so it moves the blocks that follow; a negative one
  // pulls them up.
  box.margin(qh_gui::Sides<qh_gui::Length>{px(0), px(0), px(snap.correction), px(0)});
  return box;
}

// Renders one level and calls itself for the children. The drift runs on through all levels, since
// each item draws its own text before its sublist.
Element render_list(RenderCtx& ctx, RichListItems items, std::size_t depth) {
  const MarkdownStyle& st = ctx.style;
  const float s = st.font_size;
  const float L = st.line_factor * s;
  const BulletMetrics m = bullet_metrics(s, st.line_factor);
  // Rich lists use discs at each depth; plain ones go from disc to ring to square.
  const BulletKind kind = st.rich || depth == 0 ? BulletKind::Disc : depth == 1 ? BulletKind::Ring : BulletKind::Square;
  const TextParams params{.color = st.text, .size = s, .line_height = L, .weight = 500};

  // At the deepest level every further item follows in document order.
  std::vector<RichListItem> order;
  // Depth 15 is the last level: it takes in all its descendants as flat items. The test before the
  // recursion below uses the same limit, and the two must agree, or deep items would be drawn
  // twice or lost.
  if (depth + 1 >= kMaxListDepth) {
    items.for_each_depth_first([&](const RichListItem item) { order.push_back(item); });
  } else {
    for (const RichListItem item : items) order.push_back(item);
  }

  Element list = qh_gui::div().flex_col().padding(qh_gui::Sides<float>{0, 0, 0, st.list_indent});
  for (std::size_t i = 0; i < order.size(); ++i) {
    const RichListItem& item = order[i];
    const RichRuns runs = item.runs();
    Element entry = qh_gui::div().flex_col();
    if (i > 0) entry.margin(qh_gui::Sides<qh_gui::Length>{px(st.list_gap), px(0), px(0), px(0)});
    // Has to be read before the item's text is rendered, because that call advances the drift for
    // the next block.
    const float drift = ctx.drift.exact - ctx.drift.snapped;
    const Color color = st.text;
    Element row = qh_gui::div().flex_col().relative().child(
        qh_gui::canvas([](qh_gui::Bounds, qh_gui::Window&) { return std::any{}; },
                       [m, drift, color, kind](qh_gui::Bounds b, std::any&, qh_gui::Scene& scene) {
                         paint_bullet(scene, b.origin(), m, drift, color, kind);
                       })
            .absolute()
            .top(px(0))
            .left(px(0))
            .size_full());
    if (has_visible(runs, st.rich)) {
      row.child(render_paragraph(ctx, runs.to_vector(), params));
    } else {
      // An item with nothing visible keeps its bullet and one line of height. It still counts one
      // line of drift but adds no slot, so the remembered line counts of later texts keep their
      // positions.
      const Snap snap = snap_text_block(ctx.drift, s, L, 1);
      row.child(qh_gui::div().h(px(L)).margin(qh_gui::Sides<qh_gui::Length>{px(0), px(0), px(snap.correction), px(0)}));
    }
    entry.child(std::move(row));
    if (!item.children().empty() && depth + 1 < kMaxListDepth) {
      entry.child(render_list(ctx, item.children(), depth + 1)
                      .margin(qh_gui::Sides<qh_gui::Length>{px(st.list_gap), px(0), px(0), px(0)}));
    }
    list.child(std::move(entry));
  }
  return list;
}

// Sets the blocks below each other with the gaps from block_spacing, the last carried margin
// becoming the bottom padding.
Element render_blocks(RenderCtx& ctx, const RichText& blocks) {
  const MarkdownStyle& st = ctx.style;
  const Spacing spacing = block_spacing(blocks, st);
  Element root = qh_gui::div().flex_col().padding(qh_gui::Sides<float>{0, 0, spacing.trailing, 0});
  static constexpr RichRun kLineBreak{.text = "\n"};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Skipped blocks still use up their index, so `ctx.block` stays the position in `blocks` that
    // the gradients are keyed by.
    if (!spacing.gaps[i]) continue;
    ctx.block = i;
    Element content;
    const RichBlock block = blocks[i];
    if (block.kind() == RichBlock::Kind::Heading) {
      const std::size_t n = level_index(block.level());
      content = render_paragraph(ctx, block.runs().to_vector(),
                                 TextParams{.color = st.heading, .size = st.heading_sizes[n],
                                            .line_height = st.heading_line_factor * st.heading_sizes[n],
                                            .weight = st.heading_weights[n], .italic = false,
                                            .gradient = n == 1 && st.gradient_h2});
    } else if (block.kind() == RichBlock::Kind::Paragraph) {
      const RichLines lines = block.lines();
      // Lines are joined by a newline run into a single text block. Empty lines in the middle
      // survive: "a", "", "b" becomes "a", two newlines, "b".
      const std::size_t kept = trim_last_empty_line(lines, st.rich);
      std::vector<RichRun> joined;
      for (std::size_t l = 0; l < kept; ++l) {
        if (l > 0) joined.push_back(kLineBreak);
        const RichRuns line = lines[l];
        joined.insert(joined.end(), line.begin(), line.end());
      }
      content = render_paragraph(ctx, joined,
                                 TextParams{.color = st.text, .size = st.font_size,
                                            .line_height = st.line_factor * st.font_size, .weight = 500});
    } else if (block.kind() == RichBlock::Kind::List) {
      content = render_list(ctx, block.items(), 0);
    } else {
      const std::vector<RichRun> runs = block.runs().to_vector();
      const TextParams params{.color = st.text, .size = st.font_size, .line_height = st.line_factor * st.font_size,
                              .weight = 500, .italic = st.rich};
      if (st.rich) {
        content = qh_gui::div()
                      .flex_col()
                      .padding(qh_gui::Sides<float>{8, 12, 8, 12})
                      .borders(qh_gui::Sides<float>{0, 0, 0, 3}, widgets::to_rgba(palette::kAccent))
                      .bg(widgets::to_rgba(palette::kAccent.at(0.1f)))
                      .rounded(4);
        // Without visible text the box is drawn with its padding alone, and neither a slot nor any
        // drift is added.
        if (has_visible(runs, true)) content.child(render_paragraph(ctx, runs, params));
      } else {
        content = render_paragraph(ctx, runs, params);
      }
    }
    root.child(qh_gui::div().flex_col().margin(qh_gui::Sides<qh_gui::Length>{px(*spacing.gaps[i]), px(0), px(0), px(0)})
                   .child(std::move(content)));
  }
  return root;
}

}  // namespace detail

}  // namespace qh_ui::views::markdown
