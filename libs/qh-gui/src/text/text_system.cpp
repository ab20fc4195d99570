// Shaping with HarfBuzz, line breaking, ellipsis and measurement.
#include <algorithm>
#include <cmath>
#include <limits>

#include "font_store.hpp"
#include "qh_base/utf8.hpp"
#include "qh_gui/text.hpp"

namespace qh_gui {

namespace {

// Code points that belong to the cluster before them and keep its font.
bool joins_previous(char32_t cp) {
  // Combining diacritics, the zero width joiner, variation selectors, emoji skin tones, tag
  // characters and the enclosing keycap. The code point after a joiner is not among them and gets
  // its font by its own lookup.
  return (cp >= 0x300 && cp < 0x370) || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) ||
         (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F) || cp == 0x20E3;
}

// Tests single bytes of UTF-8, so a no-break space does not match and never offers a line break.
bool is_space(char c) { return c == ' ' || c == '\t'; }

// Byte offsets into the whole text. `run` is borrowed from the caller's runs or from
// default_run(), so a range must not outlive the runs it came from.
struct RunRange {
  std::size_t begin;
  std::size_t end;
  const TextRun* run;
};

const TextRun& default_run() {
  static const TextRun run{};
  return run;
}

// The runs over [begin, end) of the text.
std::vector<RunRange> runs_in(std::span<const TextRun> runs, std::size_t text_size, std::size_t begin,
                              std::size_t end) {
  // Runs lie end to end from byte 0, and the last one stretches to the end of the text whatever
  // its length says. Runs of 3 and 2 over 10 bytes, asked for [2, 8), give [2, 3) and [3, 8).
  std::vector<RunRange> out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::size_t stop = i + 1 == runs.size() ? text_size : std::min(text_size, at + runs[i].length);
    const std::size_t b = std::max(at, begin);
    const std::size_t e = std::min(stop, end);
    if (b < e) out.push_back({b, e, &runs[i]});
    at = stop;
    if (at >= end) break;
  }
  // The result is never empty, so callers may use front(). An empty range takes the run that holds
  // `begin`, or the last run when `begin` lies past them all; without any runs the default run is
  // used.
  if (out.empty()) {
    // An empty range still needs a style for its metrics.
    const TextRun* r = &default_run();
    at = 0;
    for (const TextRun& t : runs) {
      r = &t;
      if (at + t.length > begin) break;
      at += t.length;
    }
    out.push_back({begin, end, r});
  }
  return out;
}

}  // namespace

TextSystem::TextSystem() : m_store(std::make_unique<detail::FontStore>()) {}
TextSystem::~TextSystem() = default;

std::expected<void, std::string> TextSystem::add_font(std::span<const std::uint8_t> bytes, Bytes hold) {
  // Done before the font is parsed, so the cache is emptied even if the font is then refused.
  m_store->shape_cache().clear();  // a new face can change what draws the text
  ++m_generation;
  // Static bytes are merely referenced and must stay valid as long as this text system; otherwise
  // a copy is taken and the caller may free its buffer.
  return m_store->add_memory_font(hold == Bytes::Static ? detail::FontBytes::referenced(bytes)
                                                        : detail::FontBytes::copied(bytes));
}

std::expected<void, std::string> TextSystem::add_font(std::span<const std::byte> bytes, Bytes hold) {
  return add_font({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, hold);
}

FontId TextSystem::resolve(const FontDescriptor& font) { return m_store->resolve(font); }

FontMetrics TextSystem::metrics(FontId font, float font_size) { return m_store->metrics(font, font_size); }

// An id outside the instance table throws std::out_of_range from at(), as it does in the two
// methods below.
std::string TextSystem::family_name(FontId font) const { return m_store->face(font).family; }

bool TextSystem::is_synthetic_oblique(FontId font) const { return m_store->instance(font).oblique; }

bool TextSystem::is_color(FontId font) const { return m_store->face(font).color_bitmaps; }

// Makes the same choice per code point as shaping does, apart from joining marks, which shaping
// leaves in the font of the text before them.
FontId TextSystem::font_for(const FontDescriptor& font, char32_t cp) {
  const FontId primary = m_store->resolve(font);
  return m_store->has_glyph(primary, cp) ? primary : m_store->fallback(primary, font, cp);
}

std::optional<GlyphBitmap> TextSystem::rasterize(const GlyphKey& key) { return m_store->rasterize(key); }

std::uint64_t TextSystem::lines_shaped() const { return m_store->shape_cache().shaped(); }

namespace detail {

// Shapes [begin, end) of `text` as one line, glyph indices into the whole text.
ShapedLine shape_range_uncached(FontStore& store, std::string_view text, std::size_t begin, std::size_t end,
                                float size, std::span<const TextRun> runs) {
  // Each run is cut into segments that one font can draw, and each segment is shaped by itself.
  // `pen` carries on across segments and runs, so glyph positions count from the start of the
  // line.
  ShapedLine line;
  line.font_size = size;
  line.start = begin;
  line.end = end;
  float pen = 0;
  hb_buffer_t* buf = store.buffer();
  for (const RunRange& r : runs_in(runs, text.size(), begin, end)) {
    const FontId primary = store.resolve(r.run->font);
    const FontMetrics pm = store.metrics(primary, size);
    // Height comes from the primary fonts alone, so a fallback glyph such as an emoji does not
    // make its line taller. An empty range still passes here once and gets its height.
    line.ascent = std::max(line.ascent, pm.ascent);
    line.descent = std::max(line.descent, pm.descent);
    std::size_t i = r.begin;
    while (i < r.end) {
      // A segment of code points drawn by one font.
      const qh_base::Utf8Sequence first_seq = qh_base::decode_utf8(text.substr(i));
      const char32_t first = first_seq.code_point;
      const FontId font =
          store.has_glyph(primary, first) ? primary : store.fallback(primary, r.run->font, first);
      std::size_t j = i + first_seq.length;
      while (j < r.end) {
        const qh_base::Utf8Sequence seq = qh_base::decode_utf8(text.substr(j));
        const char32_t cp = seq.code_point;
        // A mark stays in the segment of its base even if the primary font has a glyph for it;
        // apart, the two could not be shaped together.
        if (!joins_previous(cp)) {
          const FontId f = store.has_glyph(primary, cp) ? primary : store.fallback(primary, r.run->font, cp);
          if (f != font) break;
        }
        j += seq.length;
      }
      // The reference points into a vector that grows when a font is loaded. The lookups that may
      // load one, resolve() and fallback(), are finished for this segment.
      const detail::Face& face = store.face(font);
      const float k = size / face.units_per_em;
      hb_buffer_clear_contents(buf);
      // HarfBuzz gets the whole text with the segment marked in it, so it can see the neighbouring
      // characters, and the cluster values it returns are byte offsets into the whole text.
      hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(i),
                         static_cast<int>(j - i));
      hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
      // Clusters stay in text order and characters are not merged into their base's cluster, which
      // gives wrap() and truncate() ascending indices to work with.
      hb_buffer_set_cluster_level(buf, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
      // Fills in script and language from the text; the direction set above is kept.
      hb_buffer_guess_segment_properties(buf);
      hb_shape(face.hb_font, buf, nullptr, 0);
      unsigned n = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
      StyleSpan span{line.glyphs.size(), line.glyphs.size(), font, pen, pen, r.run->color, r.run->decoration,
                     store.metrics(font, size)};
      for (unsigned g = 0; g < n; ++g) {
        ShapedGlyph sg;
        sg.font = font;
        sg.glyph_id = info[g].codepoint;
        sg.x = pen;
        sg.advance = static_cast<float>(pos[g].x_advance) * k;
        // HarfBuzz offsets point upwards while y grows downwards here, hence the minus sign.
        sg.offset = {static_cast<float>(pos[g].x_offset) * k, -static_cast<float>(pos[g].y_offset) * k};
        sg.index = info[g].cluster;
        line.glyphs.push_back(sg);
        pen += sg.advance;
      }
      span.end_glyph = line.glyphs.size();
      span.x1 = pen;
      // Decorations keep the primary font's lines across fallback glyphs.
      span.metrics = pm;
      span.background = r.run->background;
      span.underline_color = r.run->underline_color;
      line.spans.push_back(span);
      i = j;
    }
  }
  line.width = pen;
  return line;
}

// The cache key of a range: size, the runs over it (rebased to its start) and
// its bytes with up to kContext bytes on either side, which shaping may read.
std::string shape_key(std::string_view text, std::size_t begin, std::size_t end, float size,
                      std::span<const TextRun> runs) {
  constexpr std::size_t kContext = 32;
  auto append = [](std::string& key, const auto& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  std::string key;
  append(key, size);
  for (const RunRange& r : runs_in(runs, text.size(), begin, end)) {
    // Offsets relative to the range let the same words hit the cache wherever they stand in a
    // text.
    append(key, r.begin - begin);
    append(key, r.end - begin);
    // The length goes ahead of the name, so that its bytes cannot run together with the fields
    // after it. The flags before the optional colours serve the same end.
    append(key, r.run->font.family.size());
    key += r.run->font.family;
    append(key, r.run->font.weight);
    append(key, r.run->font.style);
    // Colours and decorations do not change the glyphs, but the cached spans carry them, so a line
    // in another colour needs an entry of its own.
    append(key, r.run->color);
    append(key, r.run->decoration);
    append(key, r.run->underline_color.has_value());
    if (r.run->underline_color) append(key, *r.run->underline_color);
    append(key, r.run->background.has_value());
    if (r.run->background) append(key, *r.run->background);
  }
  const std::size_t from = begin > kContext ? begin - kContext : 0;
  const std::size_t to = std::min(text.size(), end + kContext);
  // These two numbers mark the range within the bytes that follow; without them, different cuts of
  // the same bytes would share a key.
  append(key, begin - from);
  append(key, end - begin);
  key.append(text.substr(from, to - from));
  return key;
}

ShapedLine shape_range(FontStore& store, std::string_view text, std::size_t begin, std::size_t end, float size,
                       std::span<const TextRun> runs) {
  // Lines are cached as if their range began at byte 0 and are moved to the real place on the way
  // out. A line over [40, 52) with a glyph at 43 is stored as [0, 12) with the glyph at 3, and
  // asked for at 100 it returns with 103.
  ShapeCache& cache = store.shape_cache();
  std::string key = shape_key(text, begin, end, size, runs);
  auto rebased = [](ShapedLine line, std::size_t from, std::size_t to) {
    // Subtracting first keeps the unsigned values from wrapping, since no index lies before
    // `from`.
    line.start = line.start - from + to;
    line.end = line.end - from + to;
    for (ShapedGlyph& g : line.glyphs) g.index = g.index - from + to;
    return line;
  };
  if (const ShapedLine* hit = cache.find(key)) return rebased(*hit, 0, begin);
  ShapedLine line = shape_range_uncached(store, text, begin, end, size, runs);
  cache.count_shaped();
  cache.put(std::move(key), rebased(line, begin, 0));
  return line;
}

// Glyphs [g0, g1) of `full` as a line of their own starting at x 0.
ShapedLine slice(const ShapedLine& full, std::string_view text, std::size_t g0, std::size_t g1, std::size_t end) {
  // Cuts glyphs out of a shaped line without shaping again. `end` is the byte offset used where g0
  // or g1 lies past the last glyph.
  ShapedLine out;
  out.font_size = full.font_size;
  out.ascent = full.ascent;
  out.descent = full.descent;
  out.start = g0 < full.glyphs.size() ? full.glyphs[g0].index : end;
  out.end = g1 < full.glyphs.size() ? full.glyphs[g1].index : end;
  const float shift = g0 < full.glyphs.size() ? full.glyphs[g0].x : full.width;
  const float stop = g1 < full.glyphs.size() ? full.glyphs[g1].x : full.width;
  out.glyphs.assign(full.glyphs.begin() + static_cast<std::ptrdiff_t>(g0),
                    full.glyphs.begin() + static_cast<std::ptrdiff_t>(g1));
  for (ShapedGlyph& g : out.glyphs) g.x -= shift;
  // Trailing spaces hang past the width.
  std::size_t visible = out.glyphs.size();
  while (visible > 0 && out.glyphs[visible - 1].index < text.size() && is_space(text[out.glyphs[visible - 1].index])) {
    --visible;
  }
  // Trailing spaces remain as glyphs but do not count: "ab " at 8 per glyph is 16 wide, and a line
  // of spaces is 0 wide.
  out.width = visible == out.glyphs.size() ? stop - shift : out.glyphs[visible].x;
  for (const StyleSpan& s : full.spans) {
    const std::size_t b = std::max(s.first_glyph, g0);
    const std::size_t e = std::min(s.end_glyph, g1);
    if (b >= e) continue;
    StyleSpan t = s;
    t.first_glyph = b - g0;
    t.end_glyph = e - g0;
    t.x0 = full.glyphs[b].x - shift;
    // Held to the visible width, so underlines and backgrounds do not run out under the hanging
    // spaces.
    t.x1 = std::min((e < full.glyphs.size() ? full.glyphs[e].x : full.width) - shift, out.width);
    out.spans.push_back(t);
  }
  return out;
}

ShapedLine truncate(FontStore& store, std::string_view text, std::size_t begin, std::size_t end, float size,
                    std::span<const TextRun> runs, float max_width, std::string_view ellipsis, bool force,
                    bool whole_words) {
  // Shapes the whole range, drops glyphs from the end until the ellipsis fits, then appends it.
  // With `force` the ellipsis is added even to a line that fits, for when more text is hidden
  // below it. The 0.01 absorbs float rounding.
  ShapedLine full = shape_range(store, text, begin, end, size, runs);
  if (!force && full.width <= max_width + 0.01f) return full;
  // The ellipsis in the style of the text it follows.
  std::size_t cut_glyphs = full.glyphs.size();
  const auto ellipsis_for = [&](std::size_t at) {
    // An empty range at `at` makes runs_in() return the one run that styles that byte.
    const auto rr = runs_in(runs, text.size(), std::min(at, text.size()), std::min(at, text.size()) + 0);
    TextRun style = *rr.front().run;
    style.length = ellipsis.size();
    return shape_range(store, ellipsis, 0, ellipsis.size(), size, std::span<const TextRun>(&style, 1));
  };
  ShapedLine tail = ellipsis_for(begin);
  // Negative when the ellipsis alone is too wide; then every glyph is dropped and the ellipsis
  // still stands.
  const float room = max_width - tail.width;
  // With glyphs 8 wide, a limit of 50 and an ellipsis of 12, the room is 38 and four glyphs stay,
  // 32 wide. Glyphs with the same index form one cluster and are kept or dropped together.
  while (cut_glyphs > 0) {
    const std::size_t at = cut_glyphs;
    const bool boundary = at == full.glyphs.size() || full.glyphs[at].index != full.glyphs[at - 1].index;
    const float x = at < full.glyphs.size() ? full.glyphs[at].x : full.width;
    if (boundary && x <= room + 0.01f) break;
    --cut_glyphs;
  }
  // The last line of clamped paragraph ends at the last whole word that fits,
  // as browsers end it; a word longer than the line is cut where it must be.
  if (whole_words && cut_glyphs < full.glyphs.size() && !is_space(text[full.glyphs[cut_glyphs].index])) {
    std::size_t k = cut_glyphs;
    while (k > 0 && !is_space(text[full.glyphs[k - 1].index])) --k;
    // In "hello world" cut after "wor", k goes back to 6 and the next loop drops the space,
    // leaving "hello". At 0 there is no earlier word, and the cut stays inside the first one.
    if (k > 0) cut_glyphs = k;
  }
  while (cut_glyphs > 0 && is_space(text[full.glyphs[cut_glyphs - 1].index])) --cut_glyphs;
  const std::size_t cut_index = cut_glyphs < full.glyphs.size() ? full.glyphs[cut_glyphs].index : end;
  // Shaped again, since the last kept glyph may belong to another run than the start of the line.
  if (cut_glyphs > 0) tail = ellipsis_for(full.glyphs[cut_glyphs - 1].index);
  ShapedLine out = slice(full, text, 0, cut_glyphs, cut_index);
  out.start = begin;
  const float x0 = out.width;
  const std::size_t base = out.glyphs.size();
  for (ShapedGlyph g : tail.glyphs) {
    g.x += x0;
    // The indices of the ellipsis refer to its own string, so its glyphs are pointed at the first
    // hidden byte of the text instead.
    g.index = cut_index;
    out.glyphs.push_back(g);
  }
  for (StyleSpan s : tail.spans) {
    s.first_glyph += base;
    s.end_glyph += base;
    s.x0 += x0;
    s.x1 += x0;
    out.spans.push_back(s);
  }
  out.width = x0 + tail.width;
  // The line still covers the hidden text, up to the end of the range.
  out.end = end;
  out.ascent = std::max(out.ascent, tail.ascent);
  out.descent = std::max(out.descent, tail.descent);
  return out;
}

// Breaks a shaped paragraph into lines no wider than `width` where it can.
std::vector<ShapedLine> wrap(const ShapedLine& para, std::string_view text, float width) {
  // Fills each line greedily and breaks at the last word start that was passed, or inside a word
  // if the line has none. With glyphs 8 wide and a width of 44, "aa bb cc" overflows at the first
  // c and breaks there; the first line is 40 wide with its space hanging.
  std::vector<ShapedLine> lines;
  const auto& gs = para.glyphs;
  const std::size_t n = gs.size();
  // A word starts at a non-space after a space, tab or hyphen, so "well-known" may break before
  // "known".
  const auto starts_word = [&](std::size_t k) {
    const std::size_t i = gs[k].index;
    return i > 0 && i < text.size() && !is_space(text[i]) && (is_space(text[i - 1]) || text[i - 1] == '-');
  };
  const auto new_cluster = [&](std::size_t k) { return k == 0 || gs[k].index != gs[k - 1].index; };
  std::size_t line_start = 0;
  std::size_t candidate = 0;
  std::size_t k = 0;
  while (k < n) {
    if (k > line_start && starts_word(k)) candidate = k;
    const float right = gs[k].x + gs[k].advance - gs[line_start].x;
    const bool space = gs[k].index < text.size() && is_space(text[gs[k].index]);
    // Spaces never force a break, as they hang past the edge, and the first glyph of a line is
    // always accepted, so each line makes progress.
    if (right > width + 0.01f && !space && k > line_start) {
      std::size_t brk = candidate > line_start ? candidate : k;
      while (brk > line_start + 1 && !new_cluster(brk)) --brk;
      // The line so far is a single cluster, which cannot be split, so the break waits for the
      // cluster's end.
      if (!new_cluster(brk)) {
        ++k;
        continue;
      }
      lines.push_back(slice(para, text, line_start, brk, para.end));
      line_start = brk;
      candidate = 0;
      // Goes back to just after the break, because the glyphs from there on must be measured
      // against the new line's start.
      k = brk + 1;
      continue;
    }
    ++k;
  }
  // Runs for an empty paragraph too, which gives one line without glyphs that keeps its height.
  lines.push_back(slice(para, text, line_start, n, para.end));
  if (n == 0) lines.back().start = para.start;
  return lines;
}

}  // namespace detail

ShapedLine TextSystem::shape_line(std::string_view text, float font_size, std::span<const TextRun> runs) {
  return detail::shape_range(*m_store, text, 0, text.size(), font_size, runs);
}

ShapedLine TextSystem::shape_line_truncated(std::string_view text, float font_size, std::span<const TextRun> runs,
                                            float max_width, std::string_view ellipsis) {
  return detail::truncate(*m_store, text, 0, text.size(), font_size, runs, max_width, ellipsis, false, false);
}

// Splits the text at newlines, wraps or truncates each paragraph, cuts the result to max_lines and
// then places the lines from the top down. A text ending in a newline gets a last, empty line.
TextLayout TextSystem::layout(std::string_view text, float font_size, std::span<const TextRun> runs,
                              const LayoutOptions& options) {
  TextLayout out;
  out.line_height = options.line_height > 0 ? options.line_height : font_size * 1.25f;
  std::vector<ShapedLine> lines;
  std::vector<std::size_t> paragraph_end;
  std::size_t begin = 0;
  bool truncated = false;
  for (;;) {
    std::size_t nl = text.find('\n', begin);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::size_t stop = end;
    // The carriage return of a Windows line ending is left out, so that it is not shaped as a
    // glyph.
    if (stop > begin && text[stop - 1] == '\r') --stop;
    ShapedLine para = options.ellipsis_width && !options.wrap_width
                          ? detail::truncate(*m_store, text, begin, stop, font_size, runs,
                                             std::max(*options.ellipsis_width, 0.0f), "\u2026", false, false)
                          : detail::shape_range(*m_store, text, begin, stop, font_size, runs);
    if (options.wrap_width) {
      for (ShapedLine& l : detail::wrap(para, text, *options.wrap_width)) {
        lines.push_back(std::move(l));
        // Kept in step with `lines`: if a line becomes the last visible one, its paragraph's
        // remaining text is needed to shape it anew.
        paragraph_end.push_back(stop);
      }
    } else {
      para.start = begin;
      lines.push_back(std::move(para));
      paragraph_end.push_back(stop);
    }
    // One line too many is enough to know that text is cut, so later paragraphs are not shaped.
    if (options.max_lines && lines.size() > *options.max_lines) {
      truncated = true;
      break;
    }
    if (nl == std::string_view::npos) break;
    begin = nl + 1;
  }
  if (options.max_lines && (truncated || lines.size() > *options.max_lines)) {
    // A limit of 0 still shows one line.
    const std::size_t keep = std::max<std::size_t>(1, *options.max_lines);
    if (lines.size() > keep) {
      lines.resize(keep);
      truncated = true;
    }
    if (truncated) {
      const ShapedLine& last = lines.back();
      const float room = options.wrap_width.value_or(options.ellipsis_width.value_or(std::numeric_limits<float>::max()));
      // Shapes from the start of the last kept line to its paragraph's end. The ellipsis is
      // forced, since that line may fit while later paragraphs are hidden: "a\nb\nc" with two
      // lines ends in "b…".
      lines.back() = detail::truncate(*m_store, text, last.start, paragraph_end[keep - 1], font_size, runs, room,
                                      "\u2026", true, options.wrap_width.has_value());
    }
  }
  float widest = 0;
  for (const ShapedLine& l : lines) widest = std::max(widest, l.width);
  const std::optional<float> box = options.wrap_width ? options.wrap_width : options.ellipsis_width;
  // Lines are aligned in the given width, or against the widest line when there is none.
  const float box_width = box ? std::max(*box, 0.0f) : widest;
  float y = 0;
  for (ShapedLine& l : lines) {
    LineBox b;
    b.y = y;
    // As Chromium places it: ascent and descent each on whole pixels, and the
    // half of the leading above the text rounded down.
    const float ascent = std::round(l.ascent), descent = std::round(l.descent);
    // With a line height of 20, an ascent of 14.6 and a descent of 3.9 become 15 and 4; half the
    // leading of 1 rounds down to 0, so the baseline is at 15. Text taller than the line gives
    // negative leading and moves up.
    b.baseline = y + std::floor((out.line_height - (ascent + descent)) / 2) + ascent;
    switch (options.align) {
      case TextAlign::Left:
        break;
      case TextAlign::Center:
        // Negative for a line wider than the box, which then sticks out equally on both sides.
        b.x = (box_width - l.width) / 2;
        break;
      case TextAlign::Right:
        b.x = box_width - l.width;
        break;
    }
    // Moved last, because the alignment above still reads the line's width.
    b.line = std::move(l);
    out.lines.push_back(std::move(b));
    y += out.line_height;
  }
  out.size = Size{widest, y};
  return out;
}

// max_content is the widest paragraph without wrapping, min_content the widest piece that wrap()
// would not break at a word start. Shaping goes through the cache, so a later layout of the same
// text can reuse it.
ContentWidths TextSystem::measure(std::string_view text, float font_size, std::span<const TextRun> runs) {
  ContentWidths w;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', begin);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const ShapedLine para = detail::shape_range(*m_store, text, begin, end, font_size, runs);
    w.max_content = std::max(w.max_content, para.width);
    // Words: from one word start to the next, trailing spaces not counted.
    float word_start = 0;
    float word_end = 0;
    for (std::size_t k = 0; k < para.glyphs.size(); ++k) {
      const ShapedGlyph& g = para.glyphs[k];
      const std::size_t i = g.index;
      // A word start closes the word before it. In "ab cde" at 8 per glyph, the first word
      // measures 16 and the second 24, so min_content is 24.
      if (i > begin && i < text.size() && !is_space(text[i]) && (is_space(text[i - 1]) || text[i - 1] == '-')) {
        w.min_content = std::max(w.min_content, word_end - word_start);
        word_start = g.x;
        word_end = g.x;
      }
      if (i < text.size() && !is_space(text[i])) word_end = g.x + g.advance;
    }
    // No word start follows the last word, so it is counted here.
    w.min_content = std::max(w.min_content, word_end - word_start);
    if (nl == std::string_view::npos) break;
    begin = nl + 1;
  }
  return w;
}

}  // namespace qh_gui
