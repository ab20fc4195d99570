// Faces loaded into FreeType and HarfBuzz, font instances (a face plus a
// synthetic oblique), lookup by descriptor with fontconfig behind it, per
// code point fallback and glyph rasterisation.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>
#include <hb.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "qh_gui/scene.hpp"
#include "qh_gui/text.hpp"

namespace qh_gui::detail {

// A font file's bytes, with whatever keeps them alive (nothing for bytes
// that outlive the store).
struct FontBytes {
  std::span<const std::uint8_t> data;
  std::shared_ptr<const void> owner;

  static FontBytes copied(std::span<const std::uint8_t> bytes) {
    return owned(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  static FontBytes owned(std::vector<std::uint8_t> bytes) {
    auto kept = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    return {*kept, kept};
  }
  static FontBytes owned(std::string bytes) {
    auto kept = std::make_shared<const std::string>(std::move(bytes));
    return {{reinterpret_cast<const std::uint8_t*>(kept->data()), kept->size()}, kept};
  }
  static FontBytes referenced(std::span<const std::uint8_t> bytes) { return {bytes, nullptr}; }
};

struct Face {
  FontBytes bytes;
  FT_Face ft = nullptr;
  hb_face_t* hb_face = nullptr;
  hb_font_t* hb_font = nullptr;  // scaled in font units
  std::string family;
  std::uint16_t weight = 400;
  bool italic = false;
  bool registered = false;  // added from memory, not found through fontconfig
  bool color_bitmaps = false;
  float units_per_em = 1000;
};

struct Instance {
  std::size_t face = 0;
  bool oblique = false;
};

// Shaped lines kept across frames, keyed by what shaping reads: the text with
// a little context on either side, the size and the runs. Two generations:
// when the newer fills up it becomes the older and the oldest entries go, so
// what recent frames used stays.
class ShapeCache {
 public:
  static constexpr std::size_t kGeneration = 2048;

  [[nodiscard]] const ShapedLine* find(const std::string& key);
  void put(std::string key, ShapedLine line);
  void clear();
  // Lines shaped since the store was made (cache misses), for tests.
  [[nodiscard]] std::uint64_t shaped() const { return m_shaped; }
  void count_shaped() { ++m_shaped; }

 private:
  std::unordered_map<std::string, ShapedLine> m_newer;
  std::unordered_map<std::string, ShapedLine> m_older;
  std::uint64_t m_shaped = 0;
};

class FontStore {
 public:
  FontStore();
  ~FontStore();
  FontStore(const FontStore&) = delete;
  FontStore& operator=(const FontStore&) = delete;

  std::expected<void, std::string> add_memory_font(FontBytes bytes);
  FontId resolve(const FontDescriptor& d);
  // The font drawing `cp` for text whose primary font is `primary`.
  FontId fallback(FontId primary, const FontDescriptor& d, char32_t cp);
  bool has_glyph(FontId font, char32_t cp) const;
  FontMetrics metrics(FontId font, float size) const;
  const Face& face(FontId font) const { return m_faces[m_instances.at(font.value).face]; }
  const Instance& instance(FontId font) const { return m_instances.at(font.value); }
  std::optional<GlyphBitmap> rasterize(const GlyphKey& key);
  hb_buffer_t* buffer() { return m_buffer; }
  ShapeCache& shape_cache() { return m_shape_cache; }

 private:
  std::optional<std::size_t> load_face(FontBytes bytes, int index, bool registered);
  std::optional<std::size_t> face_from_file(const std::string& path, int index);
  FontId instance_of(std::size_t face, bool oblique);
  std::optional<std::size_t> fontconfig_match(const FontDescriptor& d, std::optional<char32_t> cp);

  FT_Library m_ft = nullptr;
  // Loaded on the first lookup that needs the system's fonts: a window whose
  // text is all in registered faces never reads fontconfig's configuration.
  FcConfig* m_fc = nullptr;
  bool m_fc_loaded = false;
  hb_buffer_t* m_buffer = nullptr;
  std::vector<Face> m_faces;
  std::vector<Instance> m_instances;
  std::map<std::pair<std::string, int>, std::optional<std::size_t>> m_files;
  std::map<std::tuple<std::string, std::uint16_t, FontStyle>, FontId> m_resolved;
  std::map<std::pair<std::uint32_t, char32_t>, FontId> m_fallbacks;
  ShapeCache m_shape_cache;
};

}  // namespace qh_gui::detail
