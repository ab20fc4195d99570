// Our flexbox: sizes first (flex base sizes, resolving flexible lengths with
// freezing, cross sizes, lines), then positions, recursively. Every
// measurement and every laid-out subtree goes through the layout cache
// (layout_cache.hpp), so a box is measured once per set of sizes and an
// unchanged subtree is copied from the last layout instead of laid out.
#include "qh_gui/layout.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "layout_cache.hpp"

namespace qh_gui {

namespace {

using Opt = std::optional<float>;
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Engine {
  TextEngine* text;
  LayoutResult* out = nullptr;
  LayoutCache::Store* cache = nullptr;
  // Measured as if its height were auto (content-based minimum sizes).
  const Element* auto_height = nullptr;
  // Where a placed subtree reports what is kept for it: its parent's list.
  std::vector<detail::Placement::Child>* placed = nullptr;
};

bool is_row(const Style& s) { return s.direction == FlexDirection::Row; }
bool in_flow(const Element& e) { return e.get_style().position != Position::Absolute; }

float pad_border_w(const Style& s) { return s.padding.left + s.padding.right + s.border.left + s.border.right; }
float pad_border_h(const Style& s) { return s.padding.top + s.padding.bottom + s.border.top + s.border.bottom; }

float clamp_size(float v, Opt min, Opt max) {
  if (max && v > *max) v = *max;
  if (min && v < *min) v = *min;
  return v;
}

Opt resolve_max(const std::optional<Length>& l, Opt base) { return l ? l->resolve(base) : std::nullopt; }

float margin_px(const Length& l, Opt base) { return l.resolve(base).value_or(0); }

TextStyle text_style_of(const Element& e, const TextStyle& inherited) { return inherited.refined(e.get_style().text); }

std::vector<TextRun> runs_for(const Element& e, const TextStyle& ts) {
  if (!e.runs.empty()) return e.runs;
  return {ts.run()};
}

LayoutOptions text_options(const TextStyle& ts, Opt wrap_width) {
  LayoutOptions o;
  if (ts.white_space == WhiteSpace::Normal) o.wrap_width = wrap_width;
  else if (ts.overflow == TextOverflow::Ellipsis) o.ellipsis_width = wrap_width;
  o.line_height = ts.line_height.resolve(ts.size);
  o.align = ts.align;
  if (ts.line_clamp) o.max_lines = ts.line_clamp;
  else if (ts.overflow == TextOverflow::Ellipsis) o.max_lines = 1;
  return o;
}

struct Intrinsic {
  float min = 0;
  float max = 0;
};

// The smallest rectangle holding both.
Bounds unite(const Bounds& a, const Bounds& b) {
  const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  return Bounds{x0, y0, std::max(a.x + a.width, b.x + b.width) - x0, std::max(a.y + a.height, b.y + b.height) - y0};
}

// `own` cut to `clip`.
Bounds intersect(const Bounds& own, const std::optional<Bounds>& clip) {
  if (!clip) return own;
  const float x0 = std::max(own.x, clip->x), y0 = std::max(own.y, clip->y);
  const float x1 = std::min(own.x + own.width, clip->x + clip->width);
  const float y1 = std::min(own.y + own.height, clip->y + clip->height);
  return Bounds{x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

bool clips_children(const Style& s) { return s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible; }

Bounds padding_box_of(const Bounds& b, const Style& s) {
  return Bounds{b.x + s.border.left, b.y + s.border.top, b.width - s.border.left - s.border.right,
                b.height - s.border.top - s.border.bottom};
}

// One box to lay out: its element, what it inherits and what its parent
// knows. Percentages resolve against the parent's sizes; with `known_width`
// or `known_height` the box takes that border-box size. Boxes are recorded
// only while the engine has a result to record them in.
struct BoxRequest {
  const Element* element = nullptr;
  const TextStyle* inherited = nullptr;
  Opt known_width{}, known_height{};
  Opt parent_width{}, parent_height{};
  Opt available_width{};
  Point origin{};
  int parent_index = -1;
  std::optional<Bounds> clip{};
};

Intrinsic intrinsic_width(Engine& engine, const Element& element, const TextStyle& inherited);
Size compute(Engine& engine, const BoxRequest& request);

// Content (inside padding) width of leaves.
Intrinsic leaf_intrinsic(Engine& engine, const Element& element, const TextStyle& text_style) {
  switch (element.kind()) {
    case ElementKind::Text: {
      if (engine.text == nullptr || element.text_content.empty()) return {};
      auto runs = runs_for(element, text_style);
      ContentWidths widths = engine.text->measure(element.text_content, text_style.size, runs);
      if (text_style.white_space == WhiteSpace::NoWrap) {
        if (text_style.overflow == TextOverflow::Ellipsis) return {0, widths.max_content};
        return {widths.max_content, widths.max_content};
      }
      return {widths.min_content, widths.max_content};
    }
    case ElementKind::Image:
      if (element.source_image) {
        const auto width = static_cast<float>(element.source_image->width());
        return {width, width};
      }
      return {};
    case ElementKind::Custom:
      if (element.custom) {
        IntrinsicSize size = element.custom->request_layout(text_style);
        return {size.min_content_width, size.max_content_width};
      }
      return {};
    default:
      return {};
  }
}

float leaf_height(Engine& engine, const Element& element, const TextStyle& text_style, float content_width) {
  switch (element.kind()) {
    case ElementKind::Text: {
      if (engine.text == nullptr) return 0;
      auto runs = runs_for(element, text_style);
      TextLayout laid = engine.text->layout(element.text_content, text_style.size, runs,
                                            text_options(text_style, content_width));
      return laid.size.height;
    }
    case ElementKind::Image:
      if (element.source_image && element.source_image->width() > 0)
        return content_width * static_cast<float>(element.source_image->height()) /
               static_cast<float>(element.source_image->width());
      return 0;
    case ElementKind::Custom:
      if (element.custom) {
        IntrinsicSize size = element.custom->request_layout(text_style);
        return size.height_for_width ? size.height_for_width(content_width) : 0;
      }
      return 0;
    default:
      return 0;
  }
}

// Min- and max-content widths of `child` with its pixel sizes and margins.
Intrinsic outer_intrinsic(Engine& engine, const Element& child, const TextStyle& text_style) {
  const Style& style = child.get_style();
  Intrinsic widths{};
  if (style.width.unit == Length::Unit::Px) {
    widths = {style.width.value, style.width.value};
  } else {
    widths = intrinsic_width(engine, child, text_style);
  }
  const Opt min_width = style.min_width.unit == Length::Unit::Px ? Opt(style.min_width.value) : std::nullopt;
  const Opt max_width =
      style.max_width && style.max_width->unit == Length::Unit::Px ? Opt(style.max_width->value) : std::nullopt;
  widths.min = clamp_size(widths.min, min_width, max_width);
  widths.max = clamp_size(widths.max, min_width, max_width);
  const float margins = margin_px(style.margin.left, std::nullopt) + margin_px(style.margin.right, std::nullopt);
  return {widths.min + margins, widths.max + margins};
}

// Border-box min- and max-content widths.
Intrinsic compute_intrinsic_width(Engine& engine, const Element& element, const TextStyle& inherited) {
  const Style& style = element.get_style();
  const TextStyle text_style = text_style_of(element, inherited);
  const float pad_border = pad_border_w(style);
  if (element.kind() != ElementKind::Box) {
    Intrinsic leaf = leaf_intrinsic(engine, element, text_style);
    return {leaf.min + pad_border, leaf.max + pad_border};
  }
  Intrinsic sum{};
  std::size_t count = 0;
  for (const Element& child : element.children()) {
    if (!in_flow(child)) continue;
    Intrinsic child_widths = outer_intrinsic(engine, child, text_style);
    if (is_row(style)) {
      sum.max += child_widths.max;
      sum.min = style.wrap == FlexWrap::Wrap ? std::max(sum.min, child_widths.min) : sum.min + child_widths.min;
    } else {
      sum.max = std::max(sum.max, child_widths.max);
      sum.min = std::max(sum.min, child_widths.min);
    }
    ++count;
  }
  if (is_row(style) && count > 1) {
    sum.max += style.column_gap * static_cast<float>(count - 1);
    if (style.wrap != FlexWrap::Wrap) sum.min += style.column_gap * static_cast<float>(count - 1);
  }
  return {sum.min + pad_border, sum.max + pad_border};
}

// The key of one question about `element`. Elements whose subtree changes
// without its element changing are keyed by their address, for this layout only.
detail::Key key_of(const Engine& engine, const Element& element, const TextStyle& inherited, detail::Query query) {
  const detail::NodeKey& node = engine.cache->keys.of(element);
  detail::Key key;
  key.node = node.changing ? std::bit_cast<std::uint64_t>(&element)
                           : (query == detail::Query::Place ? node.place : node.measure);
  key.inherited = detail::hash_text_style(inherited);
  key.query = query;
  return key;
}

// A measurement kept (for this layout only when `changing`), or none.
std::optional<LayoutCache::Store::Measure> find_measure(Engine& engine, bool changing, const detail::Key& key) {
  LayoutCache::Store& store = *engine.cache;
  const LayoutCache::Store::Measure* found = nullptr;
  if (changing) {
    auto it = store.this_layout.find(key);
    if (it != store.this_layout.end()) found = &it->second;
  } else {
    found = store.measures.find(key);
  }
  if (found == nullptr) return std::nullopt;
  ++store.stats.measure_hits;
  return *found;
}

void keep_measure(Engine& engine, bool changing, const detail::Key& key, LayoutCache::Store::Measure m) {
  ++engine.cache->stats.measured;
  if (changing) engine.cache->this_layout.insert_or_assign(key, m);
  else engine.cache->measures.put(key, m);
}

Intrinsic intrinsic_width(Engine& engine, const Element& element, const TextStyle& inherited) {
  const bool changing = engine.cache->keys.of(element).changing;
  const detail::Key key = key_of(engine, element, inherited, detail::Query::Widths);
  if (auto kept = find_measure(engine, changing, key)) return {kept->first, kept->second};
  const Intrinsic widths = compute_intrinsic_width(engine, element, inherited);
  keep_measure(engine, changing, key, {widths.min, widths.max});
  return widths;
}

// Border-box height of `element` at border-box width `width`, measured only.
float height_at(Engine& engine, const Element& element, const TextStyle& inherited, float width, Opt parent_width,
                Opt parent_height) {
  LayoutResult* saved = std::exchange(engine.out, nullptr);
  const Size size = compute(engine, BoxRequest{.element = &element,
                                               .inherited = &inherited,
                                               .known_width = width,
                                               .parent_width = parent_width,
                                               .parent_height = parent_height,
                                               .available_width = width});
  engine.out = saved;
  return size.height;
}

// A child in flow, in the container's main and cross axes.
struct Item {
  const Element* element = nullptr;
  const Style* style = nullptr;
  float margin_main_start = 0, margin_main_end = 0, margin_cross_start = 0, margin_cross_end = 0;
  bool auto_main_start = false, auto_main_end = false, auto_cross_start = false, auto_cross_end = false;
  float base = 0, hypothetical = 0, min_main = 0, max_main = kInf, target = 0;
  bool frozen = false;
  float cross = 0, min_cross = 0, max_cross = kInf;
  Opt definite_cross;
  float main_pos = 0, cross_pos = 0;
  [[nodiscard]] float outer_margins_main() const { return margin_main_start + margin_main_end; }
  [[nodiscard]] float outer_margins_cross() const { return margin_cross_start + margin_cross_end; }
};

struct Line {
  std::size_t first = 0, end = 0;
  float cross = 0;
  float cross_pos = 0;
};

// Flexible lengths of one line's items [first, end): grow or shrink towards
// the free space, freezing items that hit their minimum or maximum.
void resolve_flexible(std::vector<Item>& items, std::size_t first, std::size_t end, float inner_main, float gap) {
  const float gaps = gap * static_cast<float>(end - first - 1);
  float sum_hypothetical = gaps;
  for (std::size_t i = first; i < end; ++i) sum_hypothetical += items[i].hypothetical + items[i].outer_margins_main();
  const bool growing = sum_hypothetical < inner_main;
  for (std::size_t i = first; i < end; ++i) {
    Item& item = items[i];
    item.target = item.hypothetical;
    const float factor = growing ? item.style->grow : item.style->shrink;
    item.frozen = factor == 0 || (growing && item.base > item.hypothetical) ||
                  (!growing && item.base < item.hypothetical);
  }
  const float initial_free = [&] {
    float used = gaps;
    for (std::size_t i = first; i < end; ++i)
      used += items[i].outer_margins_main() + (items[i].frozen ? items[i].target : items[i].base);
    return inner_main - used;
  }();
  for (int round = 0; round < 64; ++round) {
    bool any_unfrozen = false;
    float used = gaps;
    float sum_factors = 0;
    for (std::size_t i = first; i < end; ++i) {
      const Item& item = items[i];
      used += item.outer_margins_main() + (item.frozen ? item.target : item.base);
      if (!item.frozen) {
        any_unfrozen = true;
        sum_factors += growing ? item.style->grow : item.style->shrink;
      }
    }
    if (!any_unfrozen) break;
    float free = inner_main - used;
    if (sum_factors < 1) {
      const float scaled = initial_free * sum_factors;
      if (std::abs(scaled) < std::abs(free)) free = scaled;
    }
    float sum_scaled_shrink = 0;
    for (std::size_t i = first; i < end; ++i)
      if (!items[i].frozen) sum_scaled_shrink += items[i].style->shrink * items[i].base;
    float total_violation = 0;
    std::vector<int> violation(end - first, 0);  // 1: below its minimum, -1: above its maximum
    for (std::size_t i = first; i < end; ++i) {
      Item& item = items[i];
      if (item.frozen) continue;
      if (growing) {
        item.target = sum_factors > 0 ? item.base + free * item.style->grow / sum_factors : item.base;
      } else {
        item.target = sum_scaled_shrink > 0
                          ? item.base + free * (item.style->shrink * item.base) / sum_scaled_shrink
                          : item.base;
      }
      const float clamped = std::max(std::min(item.target, item.max_main), item.min_main);
      if (clamped > item.target) violation[i - first] = 1;
      if (clamped < item.target) violation[i - first] = -1;
      total_violation += clamped - item.target;
      item.target = clamped;
    }
    for (std::size_t i = first; i < end; ++i) {
      Item& item = items[i];
      if (item.frozen) continue;
      const int v = violation[i - first];
      if (total_violation == 0 || (total_violation > 0 && v == 1) || (total_violation < 0 && v == -1))
        item.frozen = true;
    }
  }
}

// A flex container being laid out, stage by stage: measure the items, break
// them into lines and resolve their sizes, then (when boxes are recorded)
// place the items in flow and lay out every child at its place.
class FlexContainer {
 public:
  FlexContainer(Engine& engine, const Element& element, const TextStyle& text_style, float inner_width,
                Opt inner_height)
      : m_engine(engine),
        m_element(element),
        m_style(element.get_style()),
        m_text_style(text_style),
        m_row(is_row(m_style)),
        m_inner_width(inner_width),
        m_inner_height(inner_height),
        m_inner_main(m_row ? Opt(inner_width) : inner_height),
        m_inner_cross(m_row ? inner_height : Opt(inner_width)),
        m_main_gap(m_row ? m_style.column_gap : m_style.row_gap),
        m_cross_gap(m_row ? m_style.row_gap : m_style.column_gap) {}

  void measure_items();
  void break_lines();
  // Main sizes of every line; the widest line's outer main size.
  float resolve_main_sizes();
  // Cross sizes of items and lines; the lines' outer cross size.
  float resolve_cross_sizes();
  // The content height once the container's own height is known.
  void set_inner_height(float inner_height) { m_inner_height = inner_height; }
  void place_in_flow(float final_inner_main);
  void place_children(Point origin, Size size, int own_index, std::optional<Bounds> clip);

 private:
  Item measure_item(const Element& child) const;

  Engine& m_engine;
  const Element& m_element;
  const Style& m_style;
  const TextStyle& m_text_style;
  const bool m_row;
  const float m_inner_width;
  Opt m_inner_height;
  const Opt m_inner_main;
  const Opt m_inner_cross;
  const float m_main_gap;
  const float m_cross_gap;
  std::vector<Item> m_items;
  std::vector<Line> m_lines;
};

Item FlexContainer::measure_item(const Element& child) const {
  const Style& child_style = child.get_style();
  const bool row = m_row;
  Item item{};
  item.element = &child;
  item.style = &child_style;
  const Length& main_start = row ? child_style.margin.left : child_style.margin.top;
  const Length& main_end = row ? child_style.margin.right : child_style.margin.bottom;
  const Length& cross_start = row ? child_style.margin.top : child_style.margin.left;
  const Length& cross_end = row ? child_style.margin.bottom : child_style.margin.right;
  item.auto_main_start = main_start.is_auto();
  item.auto_main_end = main_end.is_auto();
  item.auto_cross_start = cross_start.is_auto();
  item.auto_cross_end = cross_end.is_auto();
  item.margin_main_start = margin_px(main_start, m_inner_width);
  item.margin_main_end = margin_px(main_end, m_inner_width);
  item.margin_cross_start = margin_px(cross_start, m_inner_width);
  item.margin_cross_end = margin_px(cross_end, m_inner_width);

  const Length& main_length = row ? child_style.width : child_style.height;
  const Length& cross_length = row ? child_style.height : child_style.width;
  const Length& min_main_length = row ? child_style.min_width : child_style.min_height;
  const Length& min_cross_length = row ? child_style.min_height : child_style.min_width;
  const auto& max_main_length = row ? child_style.max_width : child_style.max_height;
  const auto& max_cross_length = row ? child_style.max_height : child_style.max_width;
  const Overflow main_overflow = row ? child_style.overflow_x : child_style.overflow_y;

  item.min_cross = min_cross_length.resolve(m_inner_cross).value_or(0);
  item.max_cross = resolve_max(max_cross_length, m_inner_cross).value_or(kInf);
  item.definite_cross = cross_length.resolve(m_inner_cross);
  if (item.definite_cross) item.definite_cross = clamp_size(*item.definite_cross, item.min_cross, item.max_cross);
  const Align align = child_style.align_self.value_or(m_style.align_items);
  // The cross size the item has while measuring its main content size.
  Opt cross_for_measure = item.definite_cross;
  if (!cross_for_measure && align == Align::Stretch && m_inner_cross && !item.auto_cross_start &&
      !item.auto_cross_end && (m_style.wrap == FlexWrap::NoWrap))
    cross_for_measure = clamp_size(*m_inner_cross - item.outer_margins_cross(), item.min_cross, item.max_cross);

  // The width a column item is measured at.
  auto measure_width = [&]() -> float {
    if (cross_for_measure) return *cross_for_measure;
    return std::min(outer_intrinsic(m_engine, child, m_text_style).max - item.outer_margins_cross(),
                    m_inner_cross ? *m_inner_cross - item.outer_margins_cross() : kInf);
  };
  auto content_main = [&]() -> float {
    if (row)
      return outer_intrinsic(m_engine, child, m_text_style).max - item.margin_main_start - item.margin_main_end;
    return height_at(m_engine, child, m_text_style, measure_width(), m_inner_width, m_inner_height);
  };
  // The content size suggestion: min-content, ignoring the item's own size.
  auto content_min_main = [&]() -> float {
    if (row) {
      const float min_content = intrinsic_width(m_engine, child, m_text_style).min;
      return clamp_size(min_content, std::nullopt, resolve_max(child_style.max_width, m_inner_main));
    }
    const float width = measure_width();
    m_engine.auto_height = &child;
    return height_at(m_engine, child, m_text_style, width, m_inner_width, m_inner_height);
  };

  Opt basis = child_style.basis.resolve(m_inner_main);
  if (!basis) basis = main_length.resolve(m_inner_main);
  item.base = basis ? *basis : content_main();
  const float pad_border_main = row ? pad_border_w(child_style) : pad_border_h(child_style);
  item.base = std::max(item.base, basis ? 0.0f : pad_border_main);

  item.max_main = resolve_max(max_main_length, m_inner_main).value_or(kInf);
  if (!min_main_length.is_auto()) {
    item.min_main = min_main_length.resolve(m_inner_main).value_or(0);
  } else if (main_overflow == Overflow::Visible) {
    float content_min = content_min_main();
    if (Opt specified = main_length.resolve(m_inner_main)) content_min = std::min(content_min, *specified);
    item.min_main = std::min(content_min, item.max_main);
  } else {
    item.min_main = 0;
  }
  item.min_main = std::max(item.min_main, pad_border_main);
  item.hypothetical = clamp_size(item.base, item.min_main, item.max_main);
  return item;
}

void FlexContainer::measure_items() {
  for (const Element& child : m_element.children())
    if (in_flow(child)) m_items.push_back(measure_item(child));
}

void FlexContainer::break_lines() {
  if (m_style.wrap != FlexWrap::Wrap || !m_inner_main) {
    m_lines.push_back(Line{0, m_items.size()});
    return;
  }
  Line current{0, 0};
  float used = 0;
  for (std::size_t i = 0; i < m_items.size(); ++i) {
    const float outer = m_items[i].hypothetical + m_items[i].outer_margins_main();
    if (i > current.first && used + m_main_gap + outer > *m_inner_main + 0.001f) {
      current.end = i;
      m_lines.push_back(current);
      current = Line{i, 0};
      used = outer;
    } else {
      used += (i > current.first ? m_main_gap : 0) + outer;
    }
  }
  current.end = m_items.size();
  if (current.end > current.first || m_lines.empty()) m_lines.push_back(current);
}

float FlexContainer::resolve_main_sizes() {
  float content_main_size = 0;
  for (const Line& line : m_lines) {
    if (line.end == line.first) continue;
    if (m_inner_main) {
      resolve_flexible(m_items, line.first, line.end, *m_inner_main, m_main_gap);
    } else {
      for (std::size_t i = line.first; i < line.end; ++i) m_items[i].target = m_items[i].hypothetical;
    }
    float sum = m_main_gap * static_cast<float>(line.end - line.first - 1);
    for (std::size_t i = line.first; i < line.end; ++i) sum += m_items[i].target + m_items[i].outer_margins_main();
    content_main_size = std::max(content_main_size, sum);
  }
  return content_main_size;
}

float FlexContainer::resolve_cross_sizes() {
  // Hypothetical cross sizes.
  for (Item& item : m_items) {
    if (item.definite_cross) {
      item.cross = *item.definite_cross;
    } else if (m_row) {
      item.cross = clamp_size(
          height_at(m_engine, *item.element, m_text_style, item.target, m_inner_width, m_inner_height),
          item.min_cross, item.max_cross);
    } else {
      const Intrinsic widths = outer_intrinsic(m_engine, *item.element, m_text_style);
      const float available = m_inner_cross ? *m_inner_cross - item.outer_margins_cross() : kInf;
      const float fit = std::min(std::max(widths.min - item.outer_margins_cross(), available),
                                 widths.max - item.outer_margins_cross());
      item.cross = clamp_size(fit, item.min_cross, item.max_cross);
    }
  }
  for (Line& line : m_lines) {
    line.cross = 0;
    for (std::size_t i = line.first; i < line.end; ++i)
      line.cross = std::max(line.cross, m_items[i].cross + m_items[i].outer_margins_cross());
  }
  if (m_lines.size() == 1 && m_inner_cross && m_style.wrap == FlexWrap::NoWrap) m_lines[0].cross = *m_inner_cross;
  if (m_style.wrap == FlexWrap::Wrap && m_inner_cross && !m_lines.empty()) {
    float total = m_cross_gap * static_cast<float>(m_lines.size() - 1);
    for (const Line& line : m_lines) total += line.cross;
    const float extra = *m_inner_cross - total;
    if (extra > 0)
      for (Line& line : m_lines) line.cross += extra / static_cast<float>(m_lines.size());
  }
  // Stretch.
  for (const Line& line : m_lines) {
    for (std::size_t i = line.first; i < line.end; ++i) {
      Item& item = m_items[i];
      const Align align = item.style->align_self.value_or(m_style.align_items);
      if (align == Align::Stretch && !item.definite_cross && !item.auto_cross_start && !item.auto_cross_end)
        item.cross = clamp_size(line.cross - item.outer_margins_cross(), item.min_cross, item.max_cross);
    }
  }
  float content_cross_size = m_cross_gap * static_cast<float>(m_lines.empty() ? 0 : m_lines.size() - 1);
  for (const Line& line : m_lines) content_cross_size += line.cross;
  return content_cross_size;
}

void FlexContainer::place_in_flow(float final_inner_main) {
  float cross_cursor = 0;
  for (Line& line : m_lines) {
    line.cross_pos = cross_cursor;
    cross_cursor += line.cross + m_cross_gap;
    if (line.end == line.first) continue;
    const std::size_t count = line.end - line.first;
    float used = m_main_gap * static_cast<float>(count - 1);
    int auto_margins = 0;
    for (std::size_t i = line.first; i < line.end; ++i) {
      used += m_items[i].target + m_items[i].outer_margins_main();
      auto_margins += int(m_items[i].auto_main_start) + int(m_items[i].auto_main_end);
    }
    const float free = final_inner_main - used;
    float lead = 0, between = m_main_gap;
    float auto_margin = 0;
    if (free > 0 && auto_margins > 0) {
      auto_margin = free / static_cast<float>(auto_margins);
    } else {
      switch (m_style.justify) {
        case Justify::Start: break;
        case Justify::Center: lead = free / 2; break;
        case Justify::End: lead = free; break;
        case Justify::SpaceBetween:
          if (count > 1 && free > 0) between += free / static_cast<float>(count - 1);
          break;
      }
    }
    float cursor = lead;
    for (std::size_t i = line.first; i < line.end; ++i) {
      Item& item = m_items[i];
      if (item.auto_main_start) item.margin_main_start += auto_margin;
      if (item.auto_main_end) item.margin_main_end += auto_margin;
      item.main_pos = cursor + item.margin_main_start;
      cursor = item.main_pos + item.target + item.margin_main_end + between;
      const float cross_free = line.cross - item.cross - item.outer_margins_cross();
      float offset = 0;
      if (item.auto_cross_start || item.auto_cross_end) {
        if (item.auto_cross_start && item.auto_cross_end) offset = std::max(0.0f, cross_free) / 2;
        else if (item.auto_cross_start) offset = std::max(0.0f, cross_free);
      } else {
        switch (item.style->align_self.value_or(m_style.align_items)) {
          case Align::Start:
          case Align::Stretch: break;
          case Align::Center: offset = cross_free / 2; break;
          case Align::End: offset = cross_free; break;
        }
      }
      item.cross_pos = line.cross_pos + item.margin_cross_start + offset;
    }
  }
}

// Children in flow, then absolute ones, in tree order; records what a scroll
// container needs to scroll them.
void FlexContainer::place_children(Point origin, Size size, int own_index, std::optional<Bounds> clip) {
  const Style& style = m_style;
  const float inner_height = *m_inner_height;
  const Point content_origin{origin.x + style.border.left + style.padding.left,
                             origin.y + style.border.top + style.padding.top};
  Point scroll{};
  const std::optional<ScrollHandle>& handle = m_element.scroll_handle();
  const Bounds padding_box = padding_box_of(Bounds{origin.x, origin.y, size.width, size.height}, style);
  std::optional<Bounds> child_clip = clip;
  if (clips_children(style)) child_clip = intersect(padding_box, clip);
  if (handle) scroll = handle->offset();
  if (style.overflow_x != Overflow::Scroll) scroll.x = 0;
  if (style.overflow_y != Overflow::Scroll) scroll.y = 0;

  auto lay_out_child = [&](const Element& child, float width, float height, float parent_width,
                           float parent_height, Point at) {
    (void)compute(m_engine, BoxRequest{.element = &child,
                                       .inherited = &m_text_style,
                                       .known_width = width,
                                       .known_height = height,
                                       .parent_width = parent_width,
                                       .parent_height = parent_height,
                                       .available_width = width,
                                       .origin = at,
                                       .parent_index = own_index,
                                       .clip = child_clip});
  };

  std::vector<Bounds> child_bounds;  // relative to the padding box
  float extent_x = 0, extent_y = 0;
  std::size_t item_index = 0;
  for (const Element& child : m_element.children()) {
    const Style& child_style = child.get_style();
    if (in_flow(child)) {
      const Item& item = m_items[item_index++];
      float x = m_row ? item.main_pos : item.cross_pos;
      float y = m_row ? item.cross_pos : item.main_pos;
      const float width = m_row ? item.target : item.cross;
      const float height = m_row ? item.cross : item.target;
      // Relative offsets.
      if (Opt left = child_style.inset.left.resolve(m_inner_width)) x += *left;
      else if (Opt right = child_style.inset.right.resolve(m_inner_width)) x -= *right;
      if (Opt top = child_style.inset.top.resolve(inner_height)) y += *top;
      else if (Opt bottom = child_style.inset.bottom.resolve(inner_height)) y -= *bottom;
      y -= child_style.lift;
      lay_out_child(child, width, height, m_inner_width, inner_height,
                    Point{content_origin.x + x - scroll.x, content_origin.y + y - scroll.y});
      child_bounds.push_back(Bounds{x + style.padding.left, y + style.padding.top, width, height});
      extent_x = std::max(extent_x, x + width + (m_row ? item.margin_main_end : item.margin_cross_end));
      extent_y = std::max(extent_y, y + height + (m_row ? item.margin_cross_end : item.margin_main_end));
    } else {
      // Absolute: against the padding box.
      const float box_width = padding_box.width, box_height = padding_box.height;
      const float margin_left = margin_px(child_style.margin.left, box_width);
      const float margin_right = margin_px(child_style.margin.right, box_width);
      const float margin_top = margin_px(child_style.margin.top, box_width);
      const float margin_bottom = margin_px(child_style.margin.bottom, box_width);
      const Opt left = child_style.inset.left.resolve(box_width), right = child_style.inset.right.resolve(box_width);
      const Opt top = child_style.inset.top.resolve(box_height);
      const Opt bottom = child_style.inset.bottom.resolve(box_height);
      Opt width = child_style.width.resolve(box_width);
      if (!width && left && right) width = box_width - *left - *right - margin_left - margin_right;
      if (!width) {
        const Intrinsic widths = intrinsic_width(m_engine, child, m_text_style);
        const float available = box_width - left.value_or(0) - right.value_or(0) - margin_left - margin_right;
        width = std::min(std::max(widths.min, available), widths.max);
      }
      width = clamp_size(*width, child_style.min_width.resolve(box_width), resolve_max(child_style.max_width, box_width));
      Opt height = child_style.height.resolve(box_height);
      if (!height && top && bottom) height = box_height - *top - *bottom - margin_top - margin_bottom;
      if (!height) height = height_at(m_engine, child, m_text_style, *width, box_width, box_height);
      height = clamp_size(*height, child_style.min_height.resolve(box_height),
                          resolve_max(child_style.max_height, box_height));
      const float x = left    ? *left + margin_left
                      : right ? box_width - *right - margin_right - *width
                              : style.padding.left + margin_left;
      const float y = (top      ? *top + margin_top
                       : bottom ? box_height - *bottom - margin_bottom - *height
                                : style.padding.top + margin_top) -
                      child_style.lift;
      lay_out_child(child, *width, *height, box_width, box_height,
                    Point{padding_box.x + x - scroll.x, padding_box.y + y - scroll.y});
      child_bounds.push_back(Bounds{x, y, *width, *height});
    }
  }
  if (handle) {
    ScrollHandle::State& scroll_state = handle->state();
    scroll_state.viewport = padding_box;
    scroll_state.children = child_bounds;
    const float content_width = extent_x + style.padding.left + style.padding.right;
    const float content_height = extent_y + style.padding.top + style.padding.bottom;
    scroll_state.max_offset = {
        style.overflow_x == Overflow::Scroll ? std::max(0.0f, content_width - padding_box.width) : 0,
        style.overflow_y == Overflow::Scroll ? std::max(0.0f, content_height - padding_box.height) : 0};
    scroll_state.offset.x = std::clamp(scroll_state.offset.x, 0.0f, scroll_state.max_offset.x);
    scroll_state.offset.y = std::clamp(scroll_state.offset.y, 0.0f, scroll_state.max_offset.y);
  }
}

Size compute_box(Engine& engine, const BoxRequest& request, bool auto_height) {
  const Element& element = *request.element;
  const Style& style = element.get_style();
  const TextStyle text_style = text_style_of(element, *request.inherited);
  const float pad_border_width = pad_border_w(style);
  const float pad_border_height = pad_border_h(style);
  const Opt parent_width = request.parent_width;
  const Opt parent_height = request.parent_height;

  Opt width = request.known_width;
  if (!width) {
    if (Opt specified = style.width.resolve(parent_width))
      width = clamp_size(*specified, style.min_width.resolve(parent_width), resolve_max(style.max_width, parent_width));
  }
  Opt height = request.known_height;
  if (!height && !auto_height) {
    if (Opt specified = style.height.resolve(parent_height))
      height = clamp_size(*specified, style.min_height.resolve(parent_height),
                          resolve_max(style.max_height, parent_height));
  }
  if (!width) {
    // Fit the available width: a block box fills it.
    float available = request.available_width.value_or(kInf);
    if (available == kInf) available = intrinsic_width(engine, element, *request.inherited).max;
    width = clamp_size(available, style.min_width.resolve(parent_width), resolve_max(style.max_width, parent_width));
  }
  if (width) width = std::max(*width, pad_border_width);

  int own_index = -1;
  if (engine.out != nullptr) {
    ++engine.cache->stats.boxes_laid_out;
    own_index = static_cast<int>(engine.out->boxes.size());
    engine.out->boxes.push_back(LayoutBox{&element, request.parent_index,
                                          Bounds{request.origin.x, request.origin.y, *width, 0}, request.clip,
                                          text_style, nullptr});
  }

  const float inner_width = std::max(0.0f, *width - pad_border_width);
  if (element.kind() != ElementKind::Box) {
    float own_height = height ? *height : leaf_height(engine, element, text_style, inner_width) + pad_border_height;
    if (!height)
      own_height = clamp_size(own_height, style.min_height.resolve(parent_height),
                              resolve_max(style.max_height, parent_height));
    if (engine.out != nullptr) {
      LayoutBox& box = engine.out->boxes[static_cast<std::size_t>(own_index)];
      box.bounds.height = own_height;
      if (element.kind() == ElementKind::Text && engine.text != nullptr) {
        auto runs = runs_for(element, text_style);
        box.text = std::make_shared<const TextLayout>(engine.text->layout(
            element.text_content, text_style.size, runs, text_options(text_style, inner_width)));
      }
    }
    return {*width, own_height};
  }

  const Opt inner_height = height ? Opt(std::max(0.0f, *height - pad_border_height)) : std::nullopt;
  FlexContainer container(engine, element, text_style, inner_width, inner_height);
  container.measure_items();
  container.break_lines();
  const float content_main_size = container.resolve_main_sizes();
  const float content_cross_size = container.resolve_cross_sizes();

  // Own size.
  const bool row = is_row(style);
  if (!height) {
    const float inner = row ? content_cross_size : content_main_size;
    height = clamp_size(inner + pad_border_height, style.min_height.resolve(parent_height),
                        resolve_max(style.max_height, parent_height));
  }
  const Size size{*width, *height};
  if (engine.out == nullptr) return size;
  engine.out->boxes[static_cast<std::size_t>(own_index)].bounds.height = *height;

  const float final_inner_height = std::max(0.0f, *height - pad_border_height);
  container.set_inner_height(final_inner_height);
  container.place_in_flow(row ? inner_width : final_inner_height);
  container.place_children(request.origin, size, own_index, request.clip);
  return size;
}

// Keeps the box recorded at `first` (the subtree's root, just laid out) with
// what is kept for its children.
std::shared_ptr<const detail::Placement> keep_placement(Engine& engine, const detail::Key& key,
                                                        const BoxRequest& request, Size size, std::size_t first,
                                                        std::vector<detail::Placement::Child> children) {
  auto placement = std::make_shared<detail::Placement>();
  placement->origin = request.origin;
  placement->outer_clip = request.clip;
  placement->size = size;
  placement->root = engine.out->boxes[first];
  placement->root.element = nullptr;
  placement->root.parent = -1;
  if (const auto& handle = request.element->scroll_handle()) placement->scroll = handle->state();
  placement->children = std::move(children);
  engine.cache->placements.put(key, placement);
  ++engine.cache->stats.boxes_kept;
  return placement;
}

// Records the kept subtree `placement` for `element` placed at `origin`
// under `clip`; false when its shape does not match the element's.
bool expand_placement(Engine& engine, const detail::Placement& placement, const Element& element, Point origin,
                      const std::optional<Bounds>& clip, int parent) {
  const std::size_t count = element.kind() == ElementKind::Box ? element.children().size() : 0;
  if (count != placement.children.size()) return false;
  const float dx = origin.x - placement.origin.x, dy = origin.y - placement.origin.y;
  LayoutBox box = placement.root;
  box.element = &element;
  box.parent = parent;
  box.bounds.x += dx;
  box.bounds.y += dy;
  box.clip = clip;
  if (placement.scroll) {
    ScrollHandle::State& state = element.scroll_handle()->state();
    state = *placement.scroll;
    state.viewport.x += dx;
    state.viewport.y += dy;
  }
  const Style& style = element.get_style();
  const std::optional<Bounds> child_clip =
      clips_children(style) ? std::optional(intersect(padding_box_of(box.bounds, style), clip)) : clip;
  auto& boxes = engine.out->boxes;
  const int own = static_cast<int>(boxes.size());
  boxes.push_back(std::move(box));
  ++engine.cache->stats.boxes_reused;
  std::size_t k = 0;
  for (const Element& child : element.children()) {
    if (k == count) break;
    const detail::Placement::Child& c = placement.children[k++];
    if (!expand_placement(engine, *c.placement, child, {c.origin.x + dx, c.origin.y + dy}, child_clip, own))
      return false;
  }
  return true;
}

// Records a kept subtree for `request`; false (nothing recorded) when its
// shape does not match.
bool reuse_placement(Engine& engine, const detail::Placement& placement, const BoxRequest& request) {
  const std::size_t first = engine.out->boxes.size();
  const std::uint64_t reused = engine.cache->stats.boxes_reused;
  if (expand_placement(engine, placement, *request.element, request.origin, request.clip, request.parent_index))
    return true;
  engine.out->boxes.resize(first, LayoutBox{});
  engine.cache->stats.boxes_reused = reused;
  return false;
}

// The size of the box `request` asks for and, while boxes are recorded, its
// subtree's boxes: kept from an earlier layout when nothing that decides them
// changed.
Size compute(Engine& engine, const BoxRequest& request) {
  const Element& element = *request.element;
  const bool auto_height = engine.auto_height == &element;
  engine.auto_height = nullptr;
  const bool placing = engine.out != nullptr;
  const bool changing = engine.cache->keys.of(element).changing;
  detail::Key key =
      key_of(engine, element, *request.inherited, placing ? detail::Query::Place : detail::Query::Size);
  key.auto_height = auto_height;
  key.sizes = {detail::size_bits(request.known_width), detail::size_bits(request.known_height),
               detail::size_bits(request.parent_width), detail::size_bits(request.parent_height),
               detail::size_bits(request.available_width)};
  if (!placing) {
    if (auto kept = find_measure(engine, changing, key)) return {kept->first, kept->second};
    const Size size = compute_box(engine, request, auto_height);
    keep_measure(engine, changing, key, {size.width, size.height});
    return size;
  }
  if (!changing) {
    if (const auto* found = engine.cache->placements.find(key); found != nullptr) {
      std::shared_ptr<const detail::Placement> kept = *found;
      if (reuse_placement(engine, *kept, request)) {
        if (engine.placed != nullptr) engine.placed->push_back({kept, request.origin});
        return kept->size;
      }
    }
  }
  // The children report what is kept for them here (a subtree holding a
  // changing one is not kept: neither are its ancestors).
  std::vector<detail::Placement::Child> children;
  std::vector<detail::Placement::Child>* const parent_list = std::exchange(engine.placed, &children);
  const std::size_t first = engine.out->boxes.size();
  const Size size = compute_box(engine, request, auto_height);
  engine.placed = parent_list;
  if (!changing) {
    auto kept = keep_placement(engine, key, request, size, first, std::move(children));
    if (engine.placed != nullptr) engine.placed->push_back({std::move(kept), request.origin});
  }
  return size;
}

// The content box of a laid-out box: its left edge and width.
struct Span {
  float x = 0;
  float width = 0;
};
Span content_span(const LayoutBox& box) {
  const Style& s = box.element->get_style();
  return {box.bounds.x + s.border.left + s.padding.left, std::max(0.0f, box.bounds.width - pad_border_w(s))};
}

// A centred or right-aligned line lies within the content box of the box
// whose style sets the alignment (the text's own, or the ancestor it inherits
// it from), as the lines of a block of text do: the text's own box is often
// narrower, as a flex row sizes it to its content. The search stops where
// the content scrolls sideways under its box: there the line keeps to the
// text's own box. It also stops at a row that holds several texts side by
// side (in children of its own, in the flow): each keeps to its own place in
// the row, the row's child that holds it, rather than all of them being
// aligned across the row on top of each other. The layouts kept in the cache
// are not changed: a moved text gets a copy.
void align_lines(LayoutResult& result) {
  auto& boxes = result.boxes;
  // Per box, how many of its children in the flow hold a text; made once a
  // line needs aligning. Children come after their parents.
  std::vector<std::uint32_t> text_children;
  auto count_text_children = [&] {
    text_children.assign(boxes.size(), 0);
    std::vector<bool> holds_text(boxes.size(), false);
    for (std::size_t i = boxes.size(); i-- > 0;) {
      holds_text[i] = holds_text[i] || boxes[i].text != nullptr;
      if (!holds_text[i] || boxes[i].parent < 0) continue;
      const auto parent = static_cast<std::size_t>(boxes[i].parent);
      holds_text[parent] = true;
      if (boxes[i].element->get_style().position != Position::Absolute) ++text_children[parent];
    }
  };
  auto beside_other_texts = [&](const LayoutBox& child, const LayoutBox& row) {
    if (row.element->get_style().direction != FlexDirection::Row) return false;
    if (child.element->get_style().position == Position::Absolute) return false;
    if (text_children.empty()) count_text_children();
    return text_children[static_cast<std::size_t>(child.parent)] > 1;
  };
  for (LayoutBox& box : boxes) {
    if (!box.text || box.text->lines.empty() || box.text_style.align == TextAlign::Left) continue;
    // The box whose content box the lines lie within.
    const LayoutBox* place = &box;
    while (!place->element->get_style().text.align && place->parent >= 0) {
      const LayoutBox& parent = boxes[static_cast<std::size_t>(place->parent)];
      if (parent.element->get_style().overflow_x == Overflow::Scroll) {
        place = &box;
        break;
      }
      if (beside_other_texts(*place, parent)) break;
      place = &parent;
    }
    const Span own = content_span(box), within = content_span(*place);
    const bool centre = box.text_style.align == TextAlign::Center;
    auto x_of = [&](const LineBox& line) {
      const float free = within.width - line.line.width;
      return (within.x - own.x) + (centre ? free / 2 : free);
    };
    if (std::ranges::all_of(box.text->lines, [&](const LineBox& line) { return line.x == x_of(line); })) continue;
    auto moved = std::make_shared<TextLayout>(*box.text);
    for (LineBox& line : moved->lines) line.x = x_of(line);
    box.text = std::move(moved);
  }
}

// Where a text box's lines lie, across its box's height.
Bounds lines_extent(const LayoutBox& box) {
  const Span own = content_span(box);
  float left = own.x, right = own.x;
  for (const LineBox& line : box.text->lines) {
    left = std::min(left, own.x + line.x);
    right = std::max(right, own.x + line.x + line.line.width);
  }
  return Bounds{left, box.bounds.y, right - left, box.bounds.height};
}

}  // namespace

TextStyle TextStyle::refined(const TextStyleRefinement& r) const {
  TextStyle t = *this;
  if (r.family) t.family = *r.family;
  if (r.weight) t.weight = *r.weight;
  if (r.font_style) t.font_style = *r.font_style;
  if (r.size) t.size = *r.size;
  if (r.line_height) t.line_height = *r.line_height;
  if (r.color) t.color = *r.color;
  if (r.align) t.align = *r.align;
  if (r.white_space) t.white_space = *r.white_space;
  if (r.overflow) t.overflow = *r.overflow;
  if (r.line_clamp) t.line_clamp = r.line_clamp;
  return t;
}

std::optional<Bounds> LayoutResult::bounds_of(std::string_view id) const {
  const LayoutBox* b = find(id);
  if (b == nullptr) return std::nullopt;
  return b->bounds;
}

const LayoutBox* LayoutResult::find(std::string_view id) const {
  for (const LayoutBox& b : boxes)
    if (b.element->element_id() == id) return &b;
  return nullptr;
}

LayoutResult compute_layout(const Element& root, Size viewport, TextEngine* text, LayoutCache& cache,
                            const TextStyle& base_text) {
  LayoutResult result;
  cache.m_store->begin(root, text);
  result.boxes.reserve(cache.m_store->keys.boxes());
  Engine engine{.text = text, .out = &result, .cache = cache.m_store.get()};
  (void)compute(engine, BoxRequest{.element = &root,
                                   .inherited = &base_text,
                                   .known_width = viewport.width,
                                   .known_height = viewport.height,
                                   .parent_width = viewport.width,
                                   .parent_height = viewport.height,
                                   .available_width = viewport.width});
  align_lines(result);
  index_subtrees(result);
  return result;
}

LayoutResult compute_layout(const Element& root, Size viewport, TextEngine* text, const TextStyle& base_text) {
  LayoutCache cache;
  return compute_layout(root, viewport, text, cache, base_text);
}

float ink_overhang(const Style& style) {
  constexpr float kGlyphOverhang = 64;
  float margin = kGlyphOverhang;
  for (const BoxShadow& sh : style.shadows)
    margin = std::max(margin, kGlyphOverhang + std::abs(sh.offset.x) + std::abs(sh.offset.y) + 3 * sh.blur_radius +
                                  sh.spread);
  return margin;
}

void index_subtrees(LayoutResult& layout) {
  const auto& boxes = layout.boxes;
  auto& subtrees = layout.subtrees;
  subtrees.assign(boxes.size(), LayoutSubtree{});
  // Children come after their parents: each box is done before its parent
  // takes it in. `bounded` is false once an unbounded box is inside.
  std::vector<bool> bounded(boxes.size(), true);
  for (std::size_t i = boxes.size(); i-- > 0;) {
    LayoutSubtree& s = subtrees[i];
    const Style& style = boxes[i].element->get_style();
    s.end = std::max(s.end, i + 1);
    const Element& e = *boxes[i].element;
    s.ink_margin = std::max(s.ink_margin, ink_overhang(style));
    s.holds_clips |= clips_children(style) || e.scroll_handle();
    s.paints_freely |= e.kind() == ElementKind::Canvas || e.kind() == ElementKind::Custom || e.focus_refinement() ||
                       e.active_refinement() || e.disabled_refinement();
    s.area = s.area ? unite(*s.area, boxes[i].bounds) : boxes[i].bounds;
    // Aligned lines may lie beyond the text's own box (see align_lines).
    if (boxes[i].text) s.area = unite(*s.area, lines_extent(boxes[i]));
    // What its children reach beyond a clip is not hit (the top layer aside).
    if (clips_children(style)) s.area = boxes[i].bounds, bounded[i] = true;
    if (style.translate.x != 0 || style.translate.y != 0 || style.transform_scale != 1) bounded[i] = false;
    if (!bounded[i]) s.area.reset();
    // A lifted subtree reaches the pointer where it rests.
    if (s.area) s.area->y += style.lift;
    if (boxes[i].parent < 0) continue;
    const auto parent = static_cast<std::size_t>(boxes[i].parent);
    LayoutSubtree& p = subtrees[parent];
    p.end = std::max(p.end, s.end);
    p.holds_top_layer |= s.holds_top_layer || boxes[i].element->is_deferred();
    p.ink_margin = std::max(p.ink_margin, s.ink_margin);
    p.paints_freely |= s.paints_freely;
    p.holds_clips |= s.holds_clips;
    // A top-layer box is placed apart from its ancestors.
    if (boxes[i].element->is_deferred()) continue;
    if (!s.area) bounded[parent] = false;
    else p.area = p.area ? unite(*p.area, *s.area) : *s.area;
  }
}

void scroll_laid_out(LayoutResult& layout, std::size_t container, Point by) {
  auto& boxes = layout.boxes;
  const int c = static_cast<int>(container);
  const bool indexed = layout.subtrees.size() == boxes.size();
  // The clip each box gives its children, for the boxes from `container` on
  // (set for the boxes whose children need it).
  std::vector<std::optional<Bounds>> child_clip;
  auto clip_inside = [&](std::size_t i) {
    const Style& style = boxes[i].element->get_style();
    return clips_children(style) ? std::optional(intersect(padding_box_of(boxes[i].bounds, style), boxes[i].clip))
                                 : boxes[i].clip;
  };
  const std::size_t end = indexed ? layout.subtrees[container].end : boxes.size();
  child_clip.resize(end - container);
  child_clip[0] = clip_inside(container);
  for (std::size_t i = container + 1; i < end && boxes[i].parent >= c;) {
    // A subtree without clips or scrolls inside moves whole: its clips are
    // its parent's, which did not change.
    if (indexed && !layout.subtrees[i].holds_clips &&
        boxes[i].clip == child_clip[static_cast<std::size_t>(boxes[i].parent - c)]) {
      for (const std::size_t last = layout.subtrees[i].end; i < last; ++i) {
        boxes[i].bounds.x -= by.x;
        boxes[i].bounds.y -= by.y;
        if (auto& area = layout.subtrees[i].area) area->x -= by.x, area->y -= by.y;
      }
      continue;
    }
    LayoutBox& box = boxes[i];
    box.bounds.x -= by.x;
    box.bounds.y -= by.y;
    box.clip = child_clip[static_cast<std::size_t>(box.parent - c)];
    child_clip[i - container] = clip_inside(i);
    if (const auto& handle = box.element->scroll_handle()) {
      ScrollHandle::State& state = handle->state();
      state.viewport.x -= by.x;
      state.viewport.y -= by.y;
    }
    if (indexed)
      if (auto& area = layout.subtrees[i].area) area->x -= by.x, area->y -= by.y;
    ++i;
  }
  // A container that clips covers its own box, whatever moves inside it.
  if (indexed && !clips_children(boxes[container].element->get_style())) index_subtrees(layout);
}

}  // namespace qh_gui
