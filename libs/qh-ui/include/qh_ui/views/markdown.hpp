// Rich text of news posts and changelogs: the blocks that the text rules make
// from Markdown (headings, paragraphs, bullet lists, quotations) drawn in one
// of three typographic variants, with clickable links, hover-revealed
// spoilers, text snapped to whole device pixels and a gradient on
// second-level headings.
//
//   MarkdownElement body{.blocks = post.body,
//                        .id = "markdown#" + std::to_string(hash),
//                        .on_link = std::make_shared<LinkHandler>(
//                            [](const RunLink& link, qh_gui::EventContext& cx) { open(link.text); }),
//                        .variant = MarkdownVariant::Post};
//   card.child(std::move(body).into_any_element(window, cx));
//
// The element keeps a memo under its id: the wrapped line count of every text
// block and its width as measured after the last layout. A layout uses the
// memo of the frame before; when the measurement differs the window draws one
// more frame, and a stable layout asks for none. Without an id every text
// counts one line and gradients assume a 438 px box.
//
// A click on a link calls `on_link` (and stops the click there) only when
// the press and the release fall inside the same link or spoiler; a click
// on a spoiler is consumed and does nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/text.hpp>
#include <qh_gui/window.hpp>
#include <qh_logic/markdown.hpp>

#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/color.hpp"

namespace qh_ui::views::markdown {

using qh_logic::markdown::RichBlock;
using qh_logic::markdown::RichLines;
using qh_logic::markdown::RichListItem;
using qh_logic::markdown::RichListItems;
using qh_logic::markdown::RichRun;
using qh_logic::markdown::RichRuns;
using qh_logic::markdown::RichText;
using qh_logic::markdown::RunLink;

// The handler of link clicks; the event context gives the window, the
// application, and the click's propagation.
using LinkHandler = std::function<void(const RunLink& link, qh_gui::EventContext& cx)>;

enum class MarkdownVariant : std::uint8_t { Preview = 0, Post = 1, Changelog = 2 };

struct MarkdownStyle {
  widgets::Color text;
  widgets::Color heading;
  float font_size = 13;
  float line_factor = 1.6f;
  float heading_sizes[3] = {};
  float heading_weights[3] = {};
  float heading_line_factor = 1.6f;
  float heading_top[3] = {};
  float heading_bottom[3] = {};
  float list_margin = 0;
  float list_gap = 0;
  float list_indent = 0;
  float quote_top = 0;
  float quote_bottom = 0;
  float strong_weight = 700;
  bool hold_first_heading_margin = false;
  bool rich = false;
  bool gradient_h2 = false;

  // 0 Preview, 1 Post, anything else Changelog.
  [[nodiscard]] static MarkdownStyle for_variant(std::uint8_t variant);
};

// The look of one text block.
struct TextParams {
  widgets::Color color;
  float size = 13;
  float line_height = 20.8f;
  float weight = 500;
  bool italic = false;
  bool gradient = false;
};

// Measurements kept under the element's id between frames.
struct Memo {
  std::vector<std::uint64_t> line_counts;  // visual lines per text block, in build order
  float width = 0;                         // 0 until measured
  bool measured = false;                   // a frame measured it
};

// The exact and the snapped vertical drift of one layout pass (px), and the
// window's scale factor.
struct Drift {
  float scale = 1;
  float exact = 0;
  float snapped = 0;
};

// The shift that puts a block's baseline on a whole device pixel and the
// bottom margin that takes back the drift of its `lines` lines of height
// round(L·S)/S instead of L. Updates the drift.
struct Snap {
  float shift = 0;
  float correction = 0;
};
[[nodiscard]] Snap snap_text_block(Drift& drift, float font_size, float line_height, std::uint64_t lines);

// One piece of a block's text: a slice of a run, or the no-break space that
// opens or closes a spoiler group in rich mode.
struct Piece {
  std::string_view text;
  const RichRun* run = nullptr;
  bool separator = false;
};
[[nodiscard]] std::vector<Piece> paragraph_pieces(const std::vector<RichRun>& runs, bool rich);
// How many of a paragraph's lines are drawn: the last is dropped once when
// none of its runs is visible.
[[nodiscard]] std::size_t trim_last_empty_line(const RichLines& lines, bool rich);

// The gap above each block (none: the block draws nothing) and the margin
// left after the last, with neighbouring margins collapsed.
struct Spacing {
  std::vector<std::optional<float>> gaps;
  float trailing = 0;
};
[[nodiscard]] Spacing block_spacing(const RichText& blocks, const MarkdownStyle& style);

// A byte range of a text and its colour.
struct ColoredRange {
  std::size_t start = 0;
  std::size_t end = 0;
  widgets::Color color;
};
// The 135-degree gradient #FAFAFA → #A1A1AA of a box `box_width` ×
// `box_height`, one entry per character of `text` shaped as one line.
[[nodiscard]] std::vector<ColoredRange> gradient_runs(std::string_view text, const qh_gui::FontDescriptor& font,
                                                      float font_size, float box_width, float box_height,
                                                      qh_gui::TextEngine& engine);

// Bullet sizes for a font size and line factor.
struct BulletMetrics {
  float size = 0;
  float left = 0;  // offset to the left of the item's box
  float top = 0;
};
[[nodiscard]] BulletMetrics bullet_metrics(float font_size, float line_factor);

enum class BulletKind : std::uint8_t { Disc, Ring, Square };
// Paints one bullet for a canvas at `origin`; `drift` is the exact minus
// the snapped drift when the item was built.
void paint_bullet(qh_gui::Scene& scene, qh_gui::Point origin, const BulletMetrics& m, float drift, widgets::Color color,
                  BulletKind kind);

struct MarkdownElement {
  RichText blocks;
  std::optional<std::string> id;
  std::shared_ptr<const LinkHandler> on_link;
  MarkdownVariant variant = MarkdownVariant::Preview;

  // Lays the blocks out into this frame's element tree.
  [[nodiscard]] qh_gui::Element into_any_element(qh_gui::Window& window, qh_gui::App& cx) &&;
};

// The element ids inside an element: `name#n` under the element's id.
[[nodiscard]] std::string scoped_id(const std::optional<std::string>& scope, std::string_view name, std::uint64_t n);

}  // namespace qh_ui::views::markdown
