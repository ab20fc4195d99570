// What one layout pass of a Markdown element shares between the element
// (its memo, hover animations and listeners) and the block rendering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qh_gui/element.hpp>
#include <qh_gui/text.hpp>
#include <qh_gui/window.hpp>

#include "qh_ui/views/markdown.hpp"

namespace qh_ui::views::markdown::detail {

struct LinkRange {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint32_t id = 0;
  RunLink target;
};

struct SpoilerRange {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint32_t id = 0;
  bool struck = false;
  float reveal = 0;  // the spoiler's value in this frame
};

struct Underline {
  std::size_t start = 0;
  std::size_t end = 0;
  widgets::Color color;
};

// One text block built in this pass; its canvas measures it after layout.
struct TextSlot {
  std::string text;
  std::vector<qh_gui::TextRun> runs;
  float size = 13;
  float line_height = 20.8f;
  float shift = 0;
  std::vector<SpoilerRange> spoilers;  // rich mode only
  std::vector<Underline> underlines;
  // Filled by the canvas's prepaint.
  std::optional<std::uint64_t> lines;
  std::shared_ptr<const qh_gui::TextLayout> layout;
  qh_gui::Point origin{};
};

using AnimMap = std::map<std::uint32_t, std::pair<qh_gui::Entity<widgets::Anim>, float>>;

struct RenderCtx {
  RenderCtx(qh_gui::Window& w, qh_gui::App& a) : window(w), app(a) {}
  qh_gui::Window& window;
  qh_gui::App& app;
  qh_gui::TextEngine* engine = nullptr;
  std::vector<std::uint64_t> memo_counts;
  std::vector<std::shared_ptr<TextSlot>> slots;
  MarkdownStyle style;
  AnimMap links;
  AnimMap spoilers;
  std::map<std::size_t, std::vector<ColoredRange>> gradients;
  std::shared_ptr<const LinkHandler> on_link;
  std::uint64_t interactive = 0;
  std::size_t block = 0;
  Drift drift;
  std::optional<std::string> scope;
};

// The block's text element and its box (Part of the element tree).
[[nodiscard]] qh_gui::Element render_paragraph(RenderCtx& ctx, const std::vector<RichRun>& runs,
                                               const TextParams& params);
[[nodiscard]] qh_gui::Element render_list(RenderCtx& ctx, RichListItems items, std::size_t depth);
// The element tree of all blocks, gaps included.
[[nodiscard]] qh_gui::Element render_blocks(RenderCtx& ctx, const RichText& blocks);

// Makes the text interactive (links and, in rich mode, spoilers): the
// listeners of clicks and hovers on the text and its box.
void make_interactive(RenderCtx& ctx, qh_gui::Element& text, qh_gui::Element& para_box,
                      std::vector<LinkRange> links, const std::vector<SpoilerRange>& spoilers);
// The canvas under a text: measures it after layout, paints spoiler covers
// and link underlines.
[[nodiscard]] qh_gui::Element text_canvas(std::shared_ptr<TextSlot> slot, bool rich);

[[nodiscard]] bool visible(const RichRun& run, bool rich);

}  // namespace qh_ui::views::markdown::detail
