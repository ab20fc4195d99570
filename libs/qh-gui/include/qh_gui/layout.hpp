// Flexbox layout of an element tree: where each element goes, in window
// coordinates, scroll offsets applied.
//
//   qh_gui::LayoutResult r = qh_gui::compute_layout(root, {800, 600}, text_engine);
//   r.bounds_of("sidebar");   // std::optional<Bounds>
//
// The subset of CSS flexbox it follows (and what the tests compare against a
// browser): row and column; grow, shrink, basis (flex 1 = 1 1 0%); gaps per
// axis; wrap (lines stretched to fill a definite cross size); align-items,
// align-self and justify-content start, center, end, space-between,
// stretch; absolute position against the parent's padding box with px or %
// insets (an absolute box without insets sits at the content box's start);
// relative offsets; px, % and auto sizes with min and max; the automatic
// minimum size of flex items (min-content, capped by a definite size) unless
// min 0 is set or the item scrolls or clips; margins including negative and
// auto; padding and borders per side; overflow hidden or scroll. A centred or
// right-aligned line lies within the content box of the box whose style sets
// the alignment, as in a block of text (a flex row sizes a text to its content).
//
// A LayoutCache kept between layouts (a window keeps one) makes an unchanged
// frame cheap: every measurement of a box (its min- and max-content widths, its
// height at a width) is kept, keyed by what decides it, and so is the laid-out
// subtree of every box, keyed by the same and by its scroll offsets. What
// decides a box is its kind, its layout style (sizes, flex, margins, padding,
// borders, position, overflow, text style), its text and runs, its picture's
// size and the same of its whole subtree, plus the inherited text style and the
// sizes it is given. Colours of boxes, shadows, opacity, cursor and the hover
// style decide nothing, so changing them reuses the layout. A subtree holding a
// custom element is measured anew by every layout (once per set of sizes), as
// custom elements may change without their element changing.
//
//   qh_gui::LayoutCache cache;
//   auto r = qh_gui::compute_layout(root, {800, 600}, text_engine, cache);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "qh_gui/element.hpp"
#include "qh_gui/text.hpp"

namespace qh_gui {

struct LayoutBox {
  const Element* element = nullptr;
  int parent = -1;            // index in LayoutResult::boxes
  Bounds bounds;              // border box, window coordinates
  std::optional<Bounds> clip; // the ancestors' overflow clips in force
  TextStyle text_style;       // inherited text style in force
  std::shared_ptr<const TextLayout> text;  // laid out text of text elements
};

// Per box, what its subtree covers (see LayoutResult::subtrees).
struct LayoutSubtree {
  std::size_t end = 0;  // the index after the subtree's last box
  // The rectangle the subtree's border boxes cover as laid out, where it
  // reaches the pointer (a box that clips its children: its own box); none
  // when not bounded (a translated or scaled box inside).
  std::optional<Bounds> area;
  // An element of the top layer is inside: it is neither clipped nor moved
  // with its ancestors, so the area says nothing of it.
  bool holds_top_layer = false;
  // How far beyond `area` the subtree may paint in its plain styles (see
  // ink_overhang), and whether something inside paints what the layout cannot
  // tell: a canvas or custom element, or a focused, pressed or disabled style.
  float ink_margin = 0;
  bool paints_freely = false;
  // A box of the subtree clips its children or scrolls: moving the subtree
  // changes clips or scroll viewports, not only places.
  bool holds_clips = false;
  friend bool operator==(const LayoutSubtree&, const LayoutSubtree&) = default;
};

// How far beyond its border box a box with `style` may paint: its shadows,
// and glyphs or icons that overhang it a little.
[[nodiscard]] float ink_overhang(const Style& style);

struct LayoutResult {
  std::vector<LayoutBox> boxes;  // pre-order: parents before their children
  // One per box, made by compute_layout and kept by scroll_laid_out, so that
  // hit testing and painting skip whole subtrees away from the pointer or out
  // of sight; empty (nothing skipped) in a result made by hand.
  std::vector<LayoutSubtree> subtrees;

  [[nodiscard]] std::optional<Bounds> bounds_of(std::string_view id) const;
  [[nodiscard]] const LayoutBox* find(std::string_view id) const;
};

// Measurements and laid-out subtrees kept between layouts (see above).
// Entries unused for a while are dropped; a change of the text engine or of
// its fonts drops them all.
class LayoutCache {
 public:
  LayoutCache();
  ~LayoutCache();
  LayoutCache(LayoutCache&&) noexcept;
  LayoutCache& operator=(LayoutCache&&) noexcept;

  void clear();

  // What the last layout did, for tests and benchmarks.
  struct Stats {
    std::uint64_t boxes_laid_out = 0;  // boxes placed by laying them out
    std::uint64_t boxes_reused = 0;    // boxes placed from a kept subtree
    std::uint64_t boxes_kept = 0;      // boxes copied into the cache
    std::uint64_t measured = 0;        // measurements computed
    std::uint64_t measure_hits = 0;    // measurements found kept
  };
  [[nodiscard]] Stats last_stats() const;

  struct Store;

 private:
  friend LayoutResult compute_layout(const Element&, Size, TextEngine*, LayoutCache&, const TextStyle&);
  std::unique_ptr<Store> m_store;
};

// `text` may be null: text then takes no room. The result points into
// `root`: keep the tree alive (and unchanged) while using it.
[[nodiscard]] LayoutResult compute_layout(const Element& root, Size viewport, TextEngine* text, LayoutCache& cache,
                                          const TextStyle& base_text = {});
// The same with a cache for this layout only.
[[nodiscard]] LayoutResult compute_layout(const Element& root, Size viewport, TextEngine* text,
                                          const TextStyle& base_text = {});

// Moves what scroll container `container` (a box of `layout`) holds by
// `by` (content moving up and left for a positive offset change), with their
// clips and the viewports of scroll containers inside it: what laying the
// tree out again with the container's new offset would give, without doing it.
void scroll_laid_out(LayoutResult& layout, std::size_t container, Point by);

// Makes `layout.subtrees` from its boxes (compute_layout does this).
void index_subtrees(LayoutResult& layout);

}  // namespace qh_gui
