// Our flexbox: sizes first (flex base sizes, resolving flexible lengths with
// freezing, cross sizes, lines), then positions, recursively.
#include "qh_gui/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qh_gui {

namespace {

using Opt = std::optional<float>;
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Engine {
  TextEngine* text;
  LayoutResult* out = nullptr;
  // Measured as if its height were auto (content-based minimum sizes).
  const Element* auto_height = nullptr;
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

Intrinsic intrinsic_width(Engine& en, const Element& e, const TextStyle& inherited);
Size compute(Engine& en, const Element& e, const TextStyle& inherited, Opt known_w, Opt known_h, Opt parent_w,
             Opt parent_h, Opt avail_w, Point origin, int parent_index, std::optional<Bounds> clip);

// Content (inside padding) width of leaves.
Intrinsic leaf_intrinsic(Engine& en, const Element& e, const TextStyle& ts) {
  switch (e.kind()) {
    case ElementKind::Text: {
      if (en.text == nullptr || e.text_content.empty()) return {};
      auto runs = runs_for(e, ts);
      ContentWidths cw = en.text->measure(e.text_content, ts.size, runs);
      if (ts.white_space == WhiteSpace::NoWrap) {
        if (ts.overflow == TextOverflow::Ellipsis) return {0, cw.max_content};
        return {cw.max_content, cw.max_content};
      }
      return {cw.min_content, cw.max_content};
    }
    case ElementKind::Image:
      if (e.source_image) {
        const auto w = static_cast<float>(e.source_image->width());
        return {w, w};
      }
      return {};
    case ElementKind::Custom:
      if (e.custom) {
        IntrinsicSize s = e.custom->request_layout(ts);
        return {s.min_content_width, s.max_content_width};
      }
      return {};
    default:
      return {};
  }
}

float leaf_height(Engine& en, const Element& e, const TextStyle& ts, float content_w) {
  switch (e.kind()) {
    case ElementKind::Text: {
      if (en.text == nullptr) return 0;
      auto runs = runs_for(e, ts);
      TextLayout l = en.text->layout(e.text_content, ts.size, runs, text_options(ts, content_w));
      return l.size.height;
    }
    case ElementKind::Image:
      if (e.source_image && e.source_image->width() > 0)
        return content_w * static_cast<float>(e.source_image->height()) / static_cast<float>(e.source_image->width());
      return 0;
    case ElementKind::Custom:
      if (e.custom) {
        IntrinsicSize s = e.custom->request_layout(ts);
        return s.height_for_width ? s.height_for_width(content_w) : 0;
      }
      return 0;
    default:
      return 0;
  }
}

Intrinsic outer_intrinsic(Engine& en, const Element& c, const TextStyle& ts) {
  const Style& s = c.get_style();
  Intrinsic in{};
  if (s.width.unit == Length::Unit::Px) {
    in = {s.width.value, s.width.value};
  } else {
    in = intrinsic_width(en, c, ts);
  }
  Opt mn = s.min_width.unit == Length::Unit::Px ? Opt(s.min_width.value) : std::nullopt;
  Opt mx = s.max_width && s.max_width->unit == Length::Unit::Px ? Opt(s.max_width->value) : std::nullopt;
  in.min = clamp_size(in.min, mn, mx);
  in.max = clamp_size(in.max, mn, mx);
  const float m = margin_px(s.margin.left, std::nullopt) + margin_px(s.margin.right, std::nullopt);
  return {in.min + m, in.max + m};
}

// Border-box min- and max-content widths.
Intrinsic intrinsic_width(Engine& en, const Element& e, const TextStyle& inherited) {
  const Style& s = e.get_style();
  const TextStyle ts = text_style_of(e, inherited);
  const float pb = pad_border_w(s);
  if (e.kind() != ElementKind::Box) {
    Intrinsic in = leaf_intrinsic(en, e, ts);
    return {in.min + pb, in.max + pb};
  }
  Intrinsic sum{};
  std::size_t n = 0;
  for (const Element& c : e.children()) {
    if (!in_flow(c)) continue;
    Intrinsic ci = outer_intrinsic(en, c, ts);
    if (is_row(s)) {
      sum.max += ci.max;
      sum.min = s.wrap == FlexWrap::Wrap ? std::max(sum.min, ci.min) : sum.min + ci.min;
    } else {
      sum.max = std::max(sum.max, ci.max);
      sum.min = std::max(sum.min, ci.min);
    }
    ++n;
  }
  if (is_row(s) && n > 1) {
    sum.max += s.column_gap * static_cast<float>(n - 1);
    if (s.wrap != FlexWrap::Wrap) sum.min += s.column_gap * static_cast<float>(n - 1);
  }
  return {sum.min + pb, sum.max + pb};
}

// Border-box height of `e` at border-box width `w`.
float height_at(Engine& en, const Element& e, const TextStyle& inherited, float w, Opt parent_w, Opt parent_h) {
  LayoutResult* saved = std::exchange(en.out, nullptr);
  Size s = compute(en, e, inherited, w, std::nullopt, parent_w, parent_h, w, {}, -1, std::nullopt);
  en.out = saved;
  return s.height;
}

struct Item {
  const Element* el = nullptr;
  const Style* s = nullptr;
  float m_main_start = 0, m_main_end = 0, m_cross_start = 0, m_cross_end = 0;
  bool auto_main_start = false, auto_main_end = false, auto_cross_start = false, auto_cross_end = false;
  float base = 0, hypo = 0, min_main = 0, max_main = kInf, target = 0;
  bool frozen = false;
  float cross = 0, min_cross = 0, max_cross = kInf;
  Opt definite_cross;
  float main_pos = 0, cross_pos = 0;
  [[nodiscard]] float outer_margins_main() const { return m_main_start + m_main_end; }
  [[nodiscard]] float outer_margins_cross() const { return m_cross_start + m_cross_end; }
};

struct Line {
  std::size_t first = 0, end = 0;
  float cross = 0;
  float cross_pos = 0;
};

void resolve_flexible(std::vector<Item>& items, std::size_t first, std::size_t end, float inner_main, float gap) {
  float sum_hypo = 0;
  for (std::size_t i = first; i < end; ++i) sum_hypo += items[i].hypo + items[i].outer_margins_main();
  sum_hypo += gap * static_cast<float>(end - first - 1);
  const bool growing = sum_hypo < inner_main;
  for (std::size_t i = first; i < end; ++i) {
    Item& it = items[i];
    it.target = it.hypo;
    const float factor = growing ? it.s->grow : it.s->shrink;
    it.frozen = factor == 0 || (growing && it.base > it.hypo) || (!growing && it.base < it.hypo);
  }
  const float initial_free = [&] {
    float used = gap * static_cast<float>(end - first - 1);
    for (std::size_t i = first; i < end; ++i)
      used += items[i].outer_margins_main() + (items[i].frozen ? items[i].target : items[i].base);
    return inner_main - used;
  }();
  for (int guard = 0; guard < 64; ++guard) {
    bool any = false;
    float used = gap * static_cast<float>(end - first - 1);
    float sum_factors = 0;
    for (std::size_t i = first; i < end; ++i) {
      const Item& it = items[i];
      used += it.outer_margins_main() + (it.frozen ? it.target : it.base);
      if (!it.frozen) {
        any = true;
        sum_factors += growing ? it.s->grow : it.s->shrink;
      }
    }
    if (!any) break;
    float free = inner_main - used;
    if (sum_factors < 1) {
      const float scaled = initial_free * sum_factors;
      if (std::abs(scaled) < std::abs(free)) free = scaled;
    }
    float sum_scaled_shrink = 0;
    for (std::size_t i = first; i < end; ++i)
      if (!items[i].frozen) sum_scaled_shrink += items[i].s->shrink * items[i].base;
    float total_violation = 0;
    std::vector<int> violation(end - first, 0);  // 1: below its minimum, -1: above its maximum
    for (std::size_t i = first; i < end; ++i) {
      Item& it = items[i];
      if (it.frozen) continue;
      if (growing) {
        it.target = sum_factors > 0 ? it.base + free * it.s->grow / sum_factors : it.base;
      } else {
        it.target = sum_scaled_shrink > 0 ? it.base + free * (it.s->shrink * it.base) / sum_scaled_shrink : it.base;
      }
      const float clamped = std::max(std::min(it.target, it.max_main), it.min_main);
      if (clamped > it.target) violation[i - first] = 1;
      if (clamped < it.target) violation[i - first] = -1;
      total_violation += clamped - it.target;
      it.target = clamped;
    }
    for (std::size_t i = first; i < end; ++i) {
      Item& it = items[i];
      if (it.frozen) continue;
      const int v = violation[i - first];
      if (total_violation == 0 || (total_violation > 0 && v == 1) || (total_violation < 0 && v == -1))
        it.frozen = true;
    }
  }
}

Size compute(Engine& en, const Element& e, const TextStyle& inherited, Opt known_w, Opt known_h, Opt parent_w,
             Opt parent_h, Opt avail_w, Point origin, int parent_index, std::optional<Bounds> clip) {
  const Style& s = e.get_style();
  const TextStyle ts = text_style_of(e, inherited);
  const float pbw = pad_border_w(s);
  const float pbh = pad_border_h(s);

  Opt w = known_w;
  if (!w) {
    if (Opt sw = s.width.resolve(parent_w))
      w = clamp_size(*sw, s.min_width.resolve(parent_w), resolve_max(s.max_width, parent_w));
  }
  Opt h = known_h;
  const bool auto_height = en.auto_height == &e;
  en.auto_height = nullptr;
  if (!h && !auto_height) {
    if (Opt sh = s.height.resolve(parent_h))
      h = clamp_size(*sh, s.min_height.resolve(parent_h), resolve_max(s.max_height, parent_h));
  }
  if (!w) {
    // Fit the available width: a block box fills it.
    float aw = avail_w.value_or(kInf);
    if (aw == kInf) aw = intrinsic_width(en, e, inherited).max;
    w = clamp_size(aw, s.min_width.resolve(parent_w), resolve_max(s.max_width, parent_w));
  }
  if (w) w = std::max(*w, pbw);

  int my_index = -1;
  if (en.out != nullptr) {
    my_index = static_cast<int>(en.out->boxes.size());
    en.out->boxes.push_back(LayoutBox{&e, parent_index, Bounds{origin.x, origin.y, *w, 0}, clip, ts, std::nullopt});
  }

  const float inner_w = std::max(0.0f, *w - pbw);
  if (e.kind() != ElementKind::Box) {
    float ch = h ? *h : leaf_height(en, e, ts, inner_w) + pbh;
    if (!h) ch = clamp_size(ch, s.min_height.resolve(parent_h), resolve_max(s.max_height, parent_h));
    if (en.out != nullptr) {
      LayoutBox& b = en.out->boxes[static_cast<std::size_t>(my_index)];
      b.bounds.height = ch;
      if (e.kind() == ElementKind::Text && en.text != nullptr) {
        auto runs = runs_for(e, ts);
        b.text = en.text->layout(e.text_content, ts.size, runs, text_options(ts, inner_w));
      }
    }
    return {*w, ch};
  }

  // Flex container.
  const bool row = is_row(s);
  Opt inner_h = h ? Opt(std::max(0.0f, *h - pbh)) : std::nullopt;
  const Opt inner_main = row ? Opt(inner_w) : inner_h;
  const Opt inner_cross = row ? inner_h : Opt(inner_w);
  const float main_gap = row ? s.column_gap : s.row_gap;
  const float cross_gap = row ? s.row_gap : s.column_gap;

  std::vector<Item> items;
  for (const Element& c : e.children()) {
    if (!in_flow(c)) continue;
    const Style& cs = c.get_style();
    Item it{};
    it.el = &c;
    it.s = &cs;
    const Length& ms = row ? cs.margin.left : cs.margin.top;
    const Length& me = row ? cs.margin.right : cs.margin.bottom;
    const Length& xs = row ? cs.margin.top : cs.margin.left;
    const Length& xe = row ? cs.margin.bottom : cs.margin.right;
    it.auto_main_start = ms.is_auto();
    it.auto_main_end = me.is_auto();
    it.auto_cross_start = xs.is_auto();
    it.auto_cross_end = xe.is_auto();
    it.m_main_start = margin_px(ms, inner_w);
    it.m_main_end = margin_px(me, inner_w);
    it.m_cross_start = margin_px(xs, inner_w);
    it.m_cross_end = margin_px(xe, inner_w);

    const Length& main_len = row ? cs.width : cs.height;
    const Length& cross_len = row ? cs.height : cs.width;
    const Length& min_main_len = row ? cs.min_width : cs.min_height;
    const Length& min_cross_len = row ? cs.min_height : cs.min_width;
    const auto& max_main_len = row ? cs.max_width : cs.max_height;
    const auto& max_cross_len = row ? cs.max_height : cs.max_width;
    const Overflow main_overflow = row ? cs.overflow_x : cs.overflow_y;

    it.min_cross = min_cross_len.resolve(inner_cross).value_or(0);
    it.max_cross = resolve_max(max_cross_len, inner_cross).value_or(kInf);
    it.definite_cross = cross_len.resolve(inner_cross);
    if (it.definite_cross) it.definite_cross = clamp_size(*it.definite_cross, it.min_cross, it.max_cross);
    const Align align = cs.align_self.value_or(s.align_items);
    // The cross size the item has while measuring its main content size.
    Opt cross_for_measure = it.definite_cross;
    if (!cross_for_measure && align == Align::Stretch && inner_cross && !it.auto_cross_start && !it.auto_cross_end &&
        (s.wrap == FlexWrap::NoWrap))
      cross_for_measure = clamp_size(*inner_cross - it.outer_margins_cross(), it.min_cross, it.max_cross);

    auto content_main = [&]() -> float {
      if (row) return outer_intrinsic(en, c, ts).max - it.m_main_start - it.m_main_end;
      float cw = cross_for_measure ? *cross_for_measure
                                   : std::min(outer_intrinsic(en, c, ts).max - it.outer_margins_cross(),
                                              inner_cross ? *inner_cross - it.outer_margins_cross() : kInf);
      return height_at(en, c, ts, cw, inner_w, inner_h);
    };
    // The content size suggestion: min-content, ignoring the item's own size.
    auto content_min_main = [&]() -> float {
      if (row) {
        float v = intrinsic_width(en, c, ts).min;
        return clamp_size(v, std::nullopt, resolve_max(cs.max_width, inner_main));
      }
      float cw = cross_for_measure ? *cross_for_measure
                                   : std::min(outer_intrinsic(en, c, ts).max - it.outer_margins_cross(),
                                              inner_cross ? *inner_cross - it.outer_margins_cross() : kInf);
      en.auto_height = &c;
      return height_at(en, c, ts, cw, inner_w, inner_h);
    };

    Opt basis = cs.basis.resolve(inner_main);
    if (!basis) basis = main_len.resolve(inner_main);
    it.base = basis ? *basis : content_main();
    const float pb_main = row ? pad_border_w(cs) : pad_border_h(cs);
    it.base = std::max(it.base, basis ? 0.0f : pb_main);

    it.max_main = resolve_max(max_main_len, inner_main).value_or(kInf);
    if (!min_main_len.is_auto()) {
      it.min_main = min_main_len.resolve(inner_main).value_or(0);
    } else if (main_overflow == Overflow::Visible) {
      float content_min = content_min_main();
      if (Opt specified = main_len.resolve(inner_main)) content_min = std::min(content_min, *specified);
      it.min_main = std::min(content_min, it.max_main);
    } else {
      it.min_main = 0;
    }
    it.min_main = std::max(it.min_main, pb_main);
    it.hypo = clamp_size(it.base, it.min_main, it.max_main);
    items.push_back(it);
  }

  // Lines.
  std::vector<Line> lines;
  if (s.wrap == FlexWrap::Wrap && inner_main) {
    Line cur{0, 0};
    float used = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const float outer = items[i].hypo + items[i].outer_margins_main();
      if (i > cur.first && used + main_gap + outer > *inner_main + 0.001f) {
        cur.end = i;
        lines.push_back(cur);
        cur = Line{i, 0};
        used = outer;
      } else {
        used += (i > cur.first ? main_gap : 0) + outer;
      }
    }
    cur.end = items.size();
    if (cur.end > cur.first || lines.empty()) lines.push_back(cur);
  } else {
    lines.push_back(Line{0, items.size()});
  }

  float content_main_size = 0;
  for (Line& ln : lines) {
    if (ln.end == ln.first) continue;
    if (inner_main) {
      resolve_flexible(items, ln.first, ln.end, *inner_main, main_gap);
    } else {
      for (std::size_t i = ln.first; i < ln.end; ++i) items[i].target = items[i].hypo;
    }
    float sum = main_gap * static_cast<float>(ln.end - ln.first - 1);
    for (std::size_t i = ln.first; i < ln.end; ++i) sum += items[i].target + items[i].outer_margins_main();
    content_main_size = std::max(content_main_size, sum);
  }

  // Hypothetical cross sizes.
  for (Item& it : items) {
    if (it.definite_cross) {
      it.cross = *it.definite_cross;
    } else if (row) {
      it.cross = clamp_size(height_at(en, *it.el, ts, it.target, inner_w, inner_h), it.min_cross, it.max_cross);
    } else {
      Intrinsic in = outer_intrinsic(en, *it.el, ts);
      float avail = inner_cross ? *inner_cross - it.outer_margins_cross() : kInf;
      float fit = std::min(std::max(in.min - it.outer_margins_cross(), avail), in.max - it.outer_margins_cross());
      it.cross = clamp_size(fit, it.min_cross, it.max_cross);
    }
  }
  for (Line& ln : lines) {
    ln.cross = 0;
    for (std::size_t i = ln.first; i < ln.end; ++i)
      ln.cross = std::max(ln.cross, items[i].cross + items[i].outer_margins_cross());
  }
  if (lines.size() == 1 && inner_cross && s.wrap == FlexWrap::NoWrap) lines[0].cross = *inner_cross;
  if (s.wrap == FlexWrap::Wrap && inner_cross && !lines.empty()) {
    float total = cross_gap * static_cast<float>(lines.size() - 1);
    for (const Line& ln : lines) total += ln.cross;
    const float extra = *inner_cross - total;
    if (extra > 0)
      for (Line& ln : lines) ln.cross += extra / static_cast<float>(lines.size());
  }
  // Stretch.
  for (Line& ln : lines) {
    for (std::size_t i = ln.first; i < ln.end; ++i) {
      Item& it = items[i];
      const Align align = it.s->align_self.value_or(s.align_items);
      if (align == Align::Stretch && !it.definite_cross && !it.auto_cross_start && !it.auto_cross_end)
        it.cross = clamp_size(ln.cross - it.outer_margins_cross(), it.min_cross, it.max_cross);
    }
  }
  float content_cross_size = cross_gap * static_cast<float>(lines.size() > 0 ? lines.size() - 1 : 0);
  for (const Line& ln : lines) content_cross_size += ln.cross;

  // Own size.
  if (!h) {
    float inner = row ? content_cross_size : content_main_size;
    h = clamp_size(inner + pbh, s.min_height.resolve(parent_h), resolve_max(s.max_height, parent_h));
    inner_h = std::max(0.0f, *h - pbh);
  }
  const Size size{*w, *h};
  if (en.out == nullptr) return size;
  en.out->boxes[static_cast<std::size_t>(my_index)].bounds.height = *h;

  const float final_inner_main = row ? inner_w : *inner_h;
  // Positions within the content box.
  float cross_cursor = 0;
  for (Line& ln : lines) {
    ln.cross_pos = cross_cursor;
    cross_cursor += ln.cross + cross_gap;
    if (ln.end == ln.first) continue;
    const std::size_t n = ln.end - ln.first;
    float used = main_gap * static_cast<float>(n - 1);
    int autos = 0;
    for (std::size_t i = ln.first; i < ln.end; ++i) {
      used += items[i].target + items[i].outer_margins_main();
      autos += int(items[i].auto_main_start) + int(items[i].auto_main_end);
    }
    float free = final_inner_main - used;
    float lead = 0, between = main_gap;
    float auto_margin = 0;
    if (free > 0 && autos > 0) {
      auto_margin = free / static_cast<float>(autos);
    } else {
      switch (s.justify) {
        case Justify::Start: break;
        case Justify::Center: lead = free / 2; break;
        case Justify::End: lead = free; break;
        case Justify::SpaceBetween:
          if (n > 1 && free > 0) between += free / static_cast<float>(n - 1);
          break;
      }
    }
    float cursor = lead;
    for (std::size_t i = ln.first; i < ln.end; ++i) {
      Item& it = items[i];
      if (it.auto_main_start) it.m_main_start += auto_margin;
      if (it.auto_main_end) it.m_main_end += auto_margin;
      it.main_pos = cursor + it.m_main_start;
      cursor = it.main_pos + it.target + it.m_main_end + between;
      const float cross_free = ln.cross - it.cross - it.outer_margins_cross();
      float off = 0;
      if (it.auto_cross_start || it.auto_cross_end) {
        if (it.auto_cross_start && it.auto_cross_end) off = std::max(0.0f, cross_free) / 2;
        else if (it.auto_cross_start) off = std::max(0.0f, cross_free);
      } else {
        switch (it.s->align_self.value_or(s.align_items)) {
          case Align::Start:
          case Align::Stretch: break;
          case Align::Center: off = cross_free / 2; break;
          case Align::End: off = cross_free; break;
        }
      }
      it.cross_pos = ln.cross_pos + it.m_cross_start + off;
    }
  }

  // Children: in flow, then absolute, in tree order.
  const Point content_origin{origin.x + s.border.left + s.padding.left, origin.y + s.border.top + s.padding.top};
  Point scroll{};
  const std::optional<ScrollHandle>& handle = e.scroll_handle();
  const bool clips = s.overflow_x != Overflow::Visible || s.overflow_y != Overflow::Visible;
  const Bounds padding_box{origin.x + s.border.left, origin.y + s.border.top, *w - s.border.left - s.border.right,
                           *h - s.border.top - s.border.bottom};
  std::optional<Bounds> child_clip = clip;
  if (clips) {
    Bounds c = padding_box;
    if (clip) {
      const float x0 = std::max(c.x, clip->x), y0 = std::max(c.y, clip->y);
      const float x1 = std::min(c.x + c.width, clip->x + clip->width), y1 = std::min(c.y + c.height, clip->y + clip->height);
      c = Bounds{x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
    }
    child_clip = c;
  }
  if (handle) scroll = handle->offset();
  if (s.overflow_x != Overflow::Scroll) scroll.x = 0;
  if (s.overflow_y != Overflow::Scroll) scroll.y = 0;

  std::vector<Bounds> child_rel;
  float extent_x = 0, extent_y = 0;
  std::size_t item_i = 0;
  for (const Element& c : e.children()) {
    const Style& cs = c.get_style();
    if (in_flow(c)) {
      Item& it = items[item_i++];
      float x = row ? it.main_pos : it.cross_pos;
      float y = row ? it.cross_pos : it.main_pos;
      const float cw = row ? it.target : it.cross;
      const float chh = row ? it.cross : it.target;
      // Relative offsets.
      if (Opt l = cs.inset.left.resolve(inner_w)) x += *l;
      else if (Opt r = cs.inset.right.resolve(inner_w)) x -= *r;
      if (Opt t = cs.inset.top.resolve(*inner_h)) y += *t;
      else if (Opt b = cs.inset.bottom.resolve(*inner_h)) y -= *b;
      const Point at{content_origin.x + x - scroll.x, content_origin.y + y - scroll.y};
      (void)compute(en, c, ts, cw, chh, inner_w, *inner_h, cw, at, my_index, child_clip);
      child_rel.push_back(Bounds{x + s.padding.left, y + s.padding.top, cw, chh});
      extent_x = std::max(extent_x, x + cw + (row ? it.m_main_end : it.m_cross_end));
      extent_y = std::max(extent_y, y + chh + (row ? it.m_cross_end : it.m_main_end));
    } else {
      const float cbw = padding_box.width, cbh = padding_box.height;
      const float ml = margin_px(cs.margin.left, cbw), mr = margin_px(cs.margin.right, cbw);
      const float mt = margin_px(cs.margin.top, cbw), mb = margin_px(cs.margin.bottom, cbw);
      const Opt l = cs.inset.left.resolve(cbw), r = cs.inset.right.resolve(cbw);
      const Opt t = cs.inset.top.resolve(cbh), b = cs.inset.bottom.resolve(cbh);
      Opt cw = cs.width.resolve(cbw);
      if (!cw && l && r) cw = cbw - *l - *r - ml - mr;
      if (!cw) {
        Intrinsic in = intrinsic_width(en, c, ts);
        const float avail = cbw - l.value_or(0) - r.value_or(0) - ml - mr;
        cw = std::min(std::max(in.min, avail), in.max);
      }
      cw = clamp_size(*cw, cs.min_width.resolve(cbw), resolve_max(cs.max_width, cbw));
      Opt chh = cs.height.resolve(cbh);
      if (!chh && t && b) chh = cbh - *t - *b - mt - mb;
      if (!chh) chh = height_at(en, c, ts, *cw, cbw, cbh);
      chh = clamp_size(*chh, cs.min_height.resolve(cbh), resolve_max(cs.max_height, cbh));
      float x = l ? *l + ml : r ? cbw - *r - mr - *cw : s.padding.left + ml;
      float y = t ? *t + mt : b ? cbh - *b - mb - *chh : s.padding.top + mt;
      const Point at{padding_box.x + x - scroll.x, padding_box.y + y - scroll.y};
      (void)compute(en, c, ts, *cw, *chh, cbw, cbh, *cw, at, my_index, child_clip);
      child_rel.push_back(Bounds{x, y, *cw, *chh});
    }
  }
  if (handle) {
    ScrollHandle::State& st = handle->state();
    st.viewport = padding_box;
    st.children = child_rel;
    const float content_w = extent_x + s.padding.left + s.padding.right;
    const float content_h = extent_y + s.padding.top + s.padding.bottom;
    st.max_offset = {s.overflow_x == Overflow::Scroll ? std::max(0.0f, content_w - padding_box.width) : 0,
                     s.overflow_y == Overflow::Scroll ? std::max(0.0f, content_h - padding_box.height) : 0};
    st.offset.x = std::clamp(st.offset.x, 0.0f, st.max_offset.x);
    st.offset.y = std::clamp(st.offset.y, 0.0f, st.max_offset.y);
  }
  return size;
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

LayoutResult compute_layout(const Element& root, Size viewport, TextEngine* text, const TextStyle& base_text) {
  LayoutResult result;
  Engine en{text, &result};
  (void)compute(en, root, base_text, viewport.width, viewport.height, viewport.width, viewport.height, viewport.width,
                {0, 0}, -1, std::nullopt);
  return result;
}

}  // namespace qh_gui
