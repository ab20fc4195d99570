// Face loading, lookup and rasterisation.
#include "font_store.hpp"

#include FT_TRUETYPE_TABLES_H
#include FT_SYNTHESIS_H
#include <hb-ot.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>

#include "qh_base/ascii.hpp"
#include "qh_base/read_file.hpp"

namespace qh_gui::detail {

namespace {

// Families the interface names that Linux desktops lack, and what stands in.
std::string stand_in_family(const std::string& family) {
  const std::string l = qh_base::ascii_lower(family);
  if (l == "segoe ui" || l == "arial" || l == "helvetica" || l == "system-ui") return "Liberation Sans";
  if (l == "consolas" || l == "courier new") return "Liberation Mono";
  if (l == "times new roman") return "Liberation Serif";
  // Unlisted names pass through in their original spelling, which is enough because fontconfig
  // compares family names without regard to case.
  return family;
}

// HarfBuzz takes the buffer size in `len` and gives back the bytes written, while `total` is the
// full length; a name over 255 bytes is cut. An absent name gives an empty string, on which
// load_face() turns to FreeType's family name.
std::string hb_name(hb_face_t* face, hb_ot_name_id_t id) {
  char buf[256];
  unsigned len = sizeof buf;
  const unsigned total = hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, &len, buf);
  if (total == 0) return {};
  return std::string(buf, std::min<std::size_t>(len, sizeof buf - 1));
}

}  // namespace

FontStore::FontStore() {
  FT_Init_FreeType(&m_ft);
  m_buffer = hb_buffer_create();
}

FontStore::~FontStore() {
  // The FreeType faces go before the library, because FT_Done_FreeType() also destroys any face
  // still open and a later FT_Done_Face() would free it twice. The font bytes outlive this loop,
  // since m_faces itself is destroyed after the body.
  for (Face& f : m_faces) {
    if (f.hb_font != nullptr) hb_font_destroy(f.hb_font);
    if (f.hb_face != nullptr) hb_face_destroy(f.hb_face);
    if (f.ft != nullptr) FT_Done_Face(f.ft);
  }
  hb_buffer_destroy(m_buffer);
  if (m_fc != nullptr) FcConfigDestroy(m_fc);
  if (m_ft != nullptr) FT_Done_FreeType(m_ft);
}

// Appends one face and returns its index in m_faces, or nullopt with nothing appended. Faces are
// never removed, so an index stays good for the store's life, while a reference into m_faces is
// lost when the vector grows.
std::optional<std::size_t> FontStore::load_face(FontBytes bytes, int index, bool registered) {
  FT_Face ft = nullptr;
  if (m_ft == nullptr ||
      FT_New_Memory_Face(m_ft, bytes.data.data(), static_cast<FT_Long>(bytes.data.size()), index, &ft) != 0) {
    return std::nullopt;
  }
  Face f;
  // FreeType reads from the caller's memory and does not copy it, so the face must hold the bytes
  // for as long as `ft` is open. Moving them keeps the same address.
  f.bytes = std::move(bytes);
  f.ft = ft;
  // The blob has no destroy callback and merely points at f.bytes. The HarfBuzz face takes its own
  // reference, so ours is dropped right after.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(f.bytes.data.data()),
                                   static_cast<unsigned>(f.bytes.data.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  f.hb_face = hb_face_create(blob, static_cast<unsigned>(index));
  hb_blob_destroy(blob);
  // A new HarfBuzz font is scaled to units per em, so one font serves every size and callers
  // multiply positions by size / units_per_em.
  f.hb_font = hb_font_create(f.hb_face);
  f.units_per_em = static_cast<float>(hb_face_get_upem(f.hb_face));
  f.family = hb_name(f.hb_face, HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY);
  if (f.family.empty()) f.family = ft->family_name != nullptr ? ft->family_name : "";
  // The OS/2 table gives the exact weight; without it the bold style flag can tell no more than
  // 700 from 400.
  if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2)); os2 != nullptr) {
    f.weight = os2->usWeightClass;
  } else {
    f.weight = (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? 700 : 400;
  }
  f.italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  f.registered = registered;
  // Only faces made purely of fixed-size colour strikes take the bitmap path in rasterize(); a
  // colour font that also has outlines is drawn from its outlines.
  f.color_bitmaps = FT_HAS_COLOR(ft) && !FT_IS_SCALABLE(ft) && ft->num_fixed_sizes > 0;
  m_faces.push_back(std::move(f));
  return m_faces.size() - 1;
}

// Index -1 opens the file just far enough to learn how many faces it holds, then each is loaded as
// registered. The copies of `bytes` passed on share one owner, so a collection's data is held
// once.
std::expected<void, std::string> FontStore::add_memory_font(FontBytes bytes) {
  FT_Face probe = nullptr;
  if (m_ft == nullptr ||
      FT_New_Memory_Face(m_ft, bytes.data.data(), static_cast<FT_Long>(bytes.data.size()), -1, &probe) != 0) {
    return std::unexpected(std::string("not a font file FreeType can read"));
  }
  const FT_Long count = probe->num_faces;
  FT_Done_Face(probe);
  for (FT_Long i = 0; i < count; ++i) {
    if (!load_face(bytes, static_cast<int>(i), true)) return std::unexpected(std::string("a face of the font file is damaged"));
  }
  // A new face may be a better answer to a descriptor or code point looked up before. Instances
  // stay, so font ids already handed out keep their meaning.
  m_resolved.clear();
  m_fallbacks.clear();
  return {};
}

// Failures are remembered too, as nullopt, so a file that cannot be read or parsed is tried once
// and not on each lookup.
std::optional<std::size_t> FontStore::face_from_file(const std::string& path, int index) {
  const auto key = std::make_pair(path, index);
  if (auto it = m_files.find(key); it != m_files.end()) return it->second;
  std::optional<std::size_t> face;
  std::string bytes;
  if (qh_base::read_file(path.c_str(), bytes) == 0 && !bytes.empty()) {
    face = load_face(FontBytes::owned(std::move(bytes)), index, false);
  }
  m_files.emplace(key, face);
  return face;
}

// A font id is an index into m_instances, which only grows. The same face and slant give the same
// id again, so shaping can compare ids to see where the font changes.
FontId FontStore::instance_of(std::size_t face, bool oblique) {
  for (std::size_t i = 0; i < m_instances.size(); ++i) {
    if (m_instances[i].face == face && m_instances[i].oblique == oblique) return FontId{static_cast<std::uint32_t>(i)};
  }
  m_instances.push_back({face, oblique});
  return FontId{static_cast<std::uint32_t>(m_instances.size() - 1)};
}

// Returns the closest system face that loads and, when `cp` is given, has a glyph for it. It may
// append to m_faces and m_instances, so callers must not hold references into them across the
// call.
std::optional<std::size_t> FontStore::fontconfig_match(const FontDescriptor& d, std::optional<char32_t> cp) {
  if (!m_fc_loaded) {
    // Set before the attempt, so a failed start of fontconfig is not repeated on every lookup.
    m_fc_loaded = true;
    m_fc = FcInitLoadConfigAndFonts();
  }
  if (m_fc == nullptr) return std::nullopt;
  FcPattern* pat = FcPatternCreate();
  const std::string family = stand_in_family(d.family);
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // Fontconfig has its own weight scale: 400 becomes 80 and 700 becomes 200.
  FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType(d.weight));
  FcPatternAddInteger(pat, FC_SLANT, d.style == FontStyle::Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  if (cp) {
    FcCharSet* cs = FcCharSetCreate();
    FcCharSetAddChar(cs, static_cast<FcChar32>(*cp));
    FcPatternAddCharSet(pat, FC_CHARSET, cs);
    FcCharSetDestroy(cs);
  }
  // Fontconfig requires both substitutions, in this order, before matching: first the user's
  // configuration rules, then defaults for what is still unset.
  FcConfigSubstitute(m_fc, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  // Sorted by closeness to the pattern; FcTrue leaves out fonts that add no characters to those
  // ahead of them.
  FcFontSet* set = FcFontSort(m_fc, pat, FcTrue, nullptr, &result);
  std::optional<std::size_t> face;
  if (set != nullptr) {
    for (int i = 0; i < set->nfont && !face; ++i) {
      FcPattern* f = set->fonts[i];
      // The character set recorded by fontconfig rules out most candidates without opening their
      // files.
      if (cp) {
        FcCharSet* cs = nullptr;
        if (FcPatternGetCharSet(f, FC_CHARSET, 0, &cs) != FcResultMatch ||
            !FcCharSetHasChar(cs, static_cast<FcChar32>(*cp))) {
          continue;
        }
      }
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch) continue;
      FcPatternGetInteger(f, FC_INDEX, 0, &index);
      face = face_from_file(reinterpret_cast<const char*>(file), index);
      // The loaded font has the last word: if its own character map lacks `cp`, the search moves
      // on to the next candidate.
      if (face && cp && !has_glyph(instance_of(*face, false), *cp)) face.reset();
    }
    // `file` points into the set's patterns, so the set is freed after the last use of the path.
    FcFontSetDestroy(set);
  }
  FcPatternDestroy(pat);
  return face;
}

FontId FontStore::resolve(const FontDescriptor& d) {
  const auto key = std::make_tuple(qh_base::ascii_lower(d.family), d.weight, d.style);
  if (auto it = m_resolved.find(key); it != m_resolved.end()) return it->second;
  const bool want_italic = d.style == FontStyle::Italic;
  std::optional<std::size_t> best;
  int best_score = 0;
  for (std::size_t i = 0; i < m_faces.size(); ++i) {
    const Face& f = m_faces[i];
    if (!f.registered || qh_base::ascii_lower(f.family) != std::get<0>(key)) continue;
    // Style first, then the nearest weight; a tie goes to the heavier face
    // from 500 up and to the lighter one below.
    const int dw = std::abs(static_cast<int>(f.weight) - static_cast<int>(d.weight));
    const bool heavier = f.weight > d.weight;
    // Doubling the distance leaves the lowest bit for the tie. For 500 with faces 400 and 600 the
    // scores are 201 and 200, so 600 wins; for 400 with 300 and 500 they are 200 and 201, so 300
    // wins. Weights up to 1000 add at most 2001, far below the penalty for the wrong style.
    const int score = (f.italic == want_italic ? 0 : 100000) + dw * 2 + ((heavier == (d.weight < 500)) ? 1 : 0);
    if (!best || score < best_score) best = i, best_score = score;
  }
  if (!best) best = fontconfig_match(d, std::nullopt);
  if (!best) {
    // Nothing at all: any registered face, else an empty instance table.
    for (std::size_t i = 0; i < m_faces.size() && !best; ++i) best = i;
  }
  FontId id{};
  // Slanted artificially only when italic was asked for and the chosen face is upright; a true
  // italic is not slanted twice.
  if (best) id = instance_of(*best, want_italic && !m_faces[*best].italic);
  m_resolved.emplace(key, id);
  return id;
}

bool FontStore::has_glyph(FontId font, char32_t cp) const {
  // An id outside the instance table counts as having no glyphs, whereas face() and instance()
  // throw on it.
  if (font.value >= m_instances.size()) return false;
  hb_codepoint_t g = 0;
  return hb_font_get_nominal_glyph(face(font).hb_font, cp, &g) != 0;
}

// Searches registered faces in load order, then an emoji font for pictographs, then fontconfig
// with the text's own descriptor. When nothing has the glyph the answer is `primary`, and that is
// cached as well.
FontId FontStore::fallback(FontId primary, const FontDescriptor& d, char32_t cp) {
  const auto key = std::make_pair(primary.value, cp);
  if (auto it = m_fallbacks.find(key); it != m_fallbacks.end()) return it->second;
  FontId found = primary;
  bool done = false;
  const bool oblique = primary.value < m_instances.size() && instance(primary).oblique;
  for (std::size_t i = 0; i < m_faces.size() && !done; ++i) {
    if (!m_faces[i].registered) continue;
    const FontId candidate = instance_of(i, oblique && !m_faces[i].italic);
    if (has_glyph(candidate, cp)) found = candidate, done = true;
  }
  if (!done && cp >= 0x1F000 && cp <= 0x1FAFF) {
    // Pictographs draw in colour: ask for the emoji family before the text's own.
    FontDescriptor emoji = d;
    emoji.family = "emoji";
    // A match without colour strikes is passed over here, and the search goes on with the text's
    // own family.
    if (auto f = fontconfig_match(emoji, cp); f && m_faces[*f].color_bitmaps) found = instance_of(*f, false), done = true;
  }
  if (!done) {
    if (auto f = fontconfig_match(d, cp)) found = instance_of(*f, d.style == FontStyle::Italic && !m_faces[*f].italic);
  }
  m_fallbacks.emplace(key, found);
  return found;
}

FontMetrics FontStore::metrics(FontId font, float size) const {
  FontMetrics m;
  if (font.value >= m_instances.size()) {
    // Without a usable font, a line still gets a height equal to the font size.
    m.ascent = size * 0.8f;
    m.descent = size * 0.2f;
    return m;
  }
  const Face& f = face(font);
  // With 1000 units per em and size 16, k is 0.016, so an ascender of 800 gives 12.8 and a
  // descender of -200 gives a descent of 3.2.
  const float k = size / f.units_per_em;
  hb_font_extents_t ext{};
  hb_font_get_h_extents(f.hb_font, &ext);
  m.ascent = static_cast<float>(ext.ascender) * k;
  m.descent = static_cast<float>(-ext.descender) * k;
  hb_position_t v = 0;
  // The font measures upwards from the baseline, so the sign is turned and a positive underline
  // offset lies below it. The strikeout offset keeps its sign and is a distance above the
  // baseline.
  m.underline_offset = hb_ot_metrics_get_position(f.hb_font, HB_OT_METRICS_TAG_UNDERLINE_OFFSET, &v) != 0
                           ? static_cast<float>(-v) * k
                           : size * 0.1f;
  m.underline_thickness = hb_ot_metrics_get_position(f.hb_font, HB_OT_METRICS_TAG_UNDERLINE_SIZE, &v) != 0 && v > 0
                              ? static_cast<float>(v) * k
                              : size / 14.0f;
  m.strikeout_offset = hb_ot_metrics_get_position(f.hb_font, HB_OT_METRICS_TAG_STRIKEOUT_OFFSET, &v) != 0 && v > 0
                           ? static_cast<float>(v) * k
                           : m.ascent * 0.35f;
  m.strikeout_thickness = hb_ot_metrics_get_position(f.hb_font, HB_OT_METRICS_TAG_STRIKEOUT_SIZE, &v) != 0 && v > 0
                              ? static_cast<float>(v) * k
                              : m.underline_thickness;
  return m;
}

namespace {

// Scales a premultiplied BGRA bitmap to RGBA of `w` × `h` by area averaging.
std::vector<std::uint8_t> scale_bgra(const FT_Bitmap& bm, int w, int h) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
  const int sw = static_cast<int>(bm.width);
  const int sh = static_cast<int>(bm.rows);
  for (int y = 0; y < h; ++y) {
    // Neighbouring boxes share their bounds, so scaling down counts each source row once: 136 rows
    // to 20 gives 0 to 6, then 6 to 13. When scaling up, the max() still takes one row.
    const int y0 = y * sh / h;
    const int y1 = std::max(y0 + 1, (y + 1) * sh / h);
    for (int x = 0; x < w; ++x) {
      const int x0 = x * sw / w;
      const int x1 = std::max(x0 + 1, (x + 1) * sw / w);
      unsigned sum[4] = {0, 0, 0, 0};
      unsigned n = 0;
      for (int sy = y0; sy < y1 && sy < sh; ++sy) {
        const std::uint8_t* row = bm.buffer + static_cast<std::ptrdiff_t>(sy) * bm.pitch;
        for (int sx = x0; sx < x1 && sx < sw; ++sx) {
          const std::uint8_t* p = row + sx * 4;
          // Swaps blue and red on the way. The colours are already multiplied by alpha, so a plain
          // average keeps transparent pixels from tinting the edges.
          sum[0] += p[2], sum[1] += p[1], sum[2] += p[0], sum[3] += p[3];
          ++n;
        }
      }
      std::uint8_t* d = out.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
      for (int c = 0; c < 4; ++c) d[c] = static_cast<std::uint8_t>(n != 0 ? sum[c] / n : 0u);
    }
  }
  return out;
}

}  // namespace

// Draws one glyph as colour pixels or as a coverage mask. An empty result can be a failure or
// simply a glyph without ink, such as a space. The FreeType face is shared between calls, so size
// and transform are set anew each time.
std::optional<GlyphBitmap> FontStore::rasterize(const GlyphKey& key) {
  if (key.font.value >= m_instances.size() || key.size_quarters == 0) return std::nullopt;
  const Instance& inst = instance(key.font);
  Face& f = m_faces[inst.face];
  const float size = static_cast<float>(key.size_quarters) / 4.0f;
  GlyphBitmap out;
  if (f.color_bitmaps) {
    // Bitmap emoji: the nearest strike at or above the size, scaled down.
    int best = 0;
    for (int i = 0; i < f.ft->num_fixed_sizes; ++i) {
      const float ppem = static_cast<float>(f.ft->available_sizes[i].y_ppem) / 64.0f;
      const float cur = static_cast<float>(f.ft->available_sizes[best].y_ppem) / 64.0f;
      // With strikes 20, 40 and 109 and size 32, the choice moves from 20 to 40 and stays. If all
      // are smaller than the size, the largest is taken.
      if ((cur < size && ppem > cur) || (ppem >= size && ppem < cur)) best = i;
    }
    if (FT_Select_Size(f.ft, best) != 0) return std::nullopt;
    FT_Set_Transform(f.ft, nullptr, nullptr);
    if (FT_Load_Glyph(f.ft, key.glyph_id, FT_LOAD_COLOR) != 0) return std::nullopt;
    const FT_Bitmap& bm = f.ft->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) return std::nullopt;
    const float strike = static_cast<float>(f.ft->available_sizes[best].y_ppem) / 64.0f;
    const float k = size / strike;
    // A 136 pixel wide bitmap from the 109 strike at size 32 becomes 40 wide. At least one pixel
    // is kept, because scale_bgra() divides by both dimensions.
    out.width = std::max(1, static_cast<int>(std::lround(static_cast<float>(bm.width) * k)));
    out.height = std::max(1, static_cast<int>(std::lround(static_cast<float>(bm.rows) * k)));
    out.left = static_cast<int>(std::lround(static_cast<float>(f.ft->glyph->bitmap_left) * k));
    out.top = static_cast<int>(std::lround(static_cast<float>(f.ft->glyph->bitmap_top) * k));
    out.format = RenderImage::Format::Rgba8Premultiplied;
    out.pixels = scale_bgra(bm, out.width, out.height);
    return out;
  }
  // FreeType counts in 64ths and at 72 dpi a point is a pixel, so a quarter pixel is 16: 50
  // quarters give 800, which is 12.5 pixels.
  if (FT_Set_Char_Size(f.ft, 0, static_cast<FT_F26Dot6>(key.size_quarters) * 16, 72, 72) != 0) return std::nullopt;
  // Each subpixel step moves the outline a quarter pixel to the right; step 2 is 32/64, half a
  // pixel.
  FT_Vector delta{static_cast<FT_Pos>(key.subpixel_x) * 16, 0};
  FT_Set_Transform(f.ft, nullptr, &delta);
  // Light hinting, as Chromium on Linux takes it from fontconfig's default
  // (hintslight): outlines fitted to the pixel grid vertically only.
  const FT_Error err = FT_Load_Glyph(f.ft, key.glyph_id, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP);
  // Cleared before the error check, so the shift cannot leak into a later load from this face.
  FT_Set_Transform(f.ft, nullptr, nullptr);
  if (err != 0) return std::nullopt;
  // The slant works on the outline, so it must come before rendering.
  if (inst.oblique) FT_GlyphSlot_Oblique(f.ft->glyph);
  if (FT_Render_Glyph(f.ft->glyph, FT_RENDER_MODE_NORMAL) != 0) return std::nullopt;
  const FT_Bitmap& bm = f.ft->glyph->bitmap;
  if (bm.width == 0 || bm.rows == 0 || bm.pixel_mode != FT_PIXEL_MODE_GRAY) return std::nullopt;
  out.width = static_cast<int>(bm.width);
  out.height = static_cast<int>(bm.rows);
  out.left = f.ft->glyph->bitmap_left;
  out.top = f.ft->glyph->bitmap_top;
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  // FreeType may pad its rows, so they are copied one by one into a tightly packed mask.
  for (int y = 0; y < out.height; ++y) {
    std::copy_n(bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch, out.width,
                out.pixels.begin() + static_cast<std::ptrdiff_t>(y) * out.width);
  }
  if (key.luminance != GlyphKey::kRawCoverage)
    for (std::uint8_t& c : out.pixels) c = text_coverage(key.luminance, c);
  return out;
}

}  // namespace qh_gui::detail

namespace qh_gui::detail {

// The pointer holds until the cache is next changed, so callers should copy the line at once.
const ShapedLine* ShapeCache::find(const std::string& key) {
  if (auto it = m_newer.find(key); it != m_newer.end()) return &it->second;
  auto old = m_older.find(key);
  if (old == m_older.end()) return nullptr;
  // Used again: it joins the newer generation.
  ShapedLine line = std::move(old->second);
  // The line is moved out and its entry erased before put(), which may replace the whole older
  // generation and with it this iterator.
  m_older.erase(old);
  put(key, std::move(line));
  return &m_newer.find(key)->second;
}

void ShapeCache::put(std::string key, ShapedLine line) {
  // The swap comes before the insertion, so each generation holds at most 2048 lines and the cache
  // 4096. A line survives if it is found again before the newer generation has filled up once
  // more.
  if (m_newer.size() >= kGeneration) {
    m_older = std::move(m_newer);
    m_newer.clear();
  }
  m_newer.insert_or_assign(std::move(key), std::move(line));
}

void ShapeCache::clear() {
  m_newer.clear();
  m_older.clear();
}

}  // namespace qh_gui::detail
