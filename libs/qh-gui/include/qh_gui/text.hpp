// Text: fonts, shaping, line layout and painting, on FreeType, HarfBuzz and
// fontconfig. Needs no display and no GL, so layout runs in headless tests.
// Main thread only (one TextSystem per application, shared with the renderer
// as its GlyphRasterizer).
//
//   auto text = std::make_shared<qh_gui::TextSystem>();
//   text->add_font(onest_regular_bytes);            // fonts from memory
//   qh_gui::TextRun style{.font = {"Onest", 500}, .color = {1, 1, 1, 1}};
//   qh_gui::ShapedLine line = text->shape_line("Привет, мир", 14, style);
//   line.width;                   // logical px
//   line.x_for_index(6);          // caret x before byte 6 ("П" and "р" are 2 bytes each)
//   line.closest_index_for_x(30); // the byte boundary nearest x = 30
//   line.paint(scene, {x, baseline_y});
//
//   qh_gui::TextLayout box = text->layout(long_text, 12, style,
//                                         {.wrap_width = 300, .line_height = 18});
//   box.size;                     // for the flex layout
//   box.index_for_position({px, py});
//   box.paint(scene, top_left);
//
// Byte indices are UTF-8 offsets into the text as given. Styled text passes
// several TextRuns whose lengths (bytes) add up to the text's length; a text
// longer than its runs continues in the last run's style.
//
// Fonts: faces registered with add_font are found by their family name,
// weight (nearest) and style; other families go through fontconfig, with
// "Segoe UI" and "Arial" standing for Liberation Sans and "Consolas" for
// Liberation Mono. A code point missing from the chosen face is taken from
// the next registered face that has it, else from fontconfig's best font for
// it (emoji come from the colour emoji font). Italic without an italic face is
// drawn with a synthetic oblique.
//
// Line boxes: a line of height H holds its baseline at (H − (ascent + descent)) / 2 + ascent
// from its top, ascent and descent being those of the runs' primary fonts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qh_gui/geometry.hpp"
#include "qh_gui/scene.hpp"

namespace qh_gui {

namespace detail {
class FontStore;
}

enum class FontStyle : std::uint8_t { Normal, Italic };

struct FontDescriptor {
  std::string family = "Onest";
  std::uint16_t weight = 400;  // 100..900
  FontStyle style = FontStyle::Normal;
  friend bool operator==(const FontDescriptor&, const FontDescriptor&) = default;
};

enum class Decoration : std::uint8_t { None = 0, Underline = 1, Strikethrough = 2, UnderlineAndStrikethrough = 3 };

struct TextRun {
  std::size_t length = 0;  // UTF-8 bytes; ignored for the last run, which takes the rest
  FontDescriptor font{};
  Rgba color{0, 0, 0, 1};
  Decoration decoration = Decoration::None;
  // The underline's colour when it differs from the text's (a link's strong
  // text in white, underlined in the link's colour); a strikethrough always
  // takes the text's colour. Both lines are 1 px.
  std::optional<Rgba> underline_color{};
  // Painted behind the run's glyphs, from the font's ascent to its descent.
  std::optional<Rgba> background{};
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

// The run that byte `index` of a text styled with `runs` belongs to (the
// last run takes the rest); none without runs.
[[nodiscard]] std::optional<std::size_t> run_index_at(std::span<const TextRun> runs, std::size_t index);

// In logical pixels for one font size; offsets are from the baseline.
struct FontMetrics {
  float ascent = 0;
  float descent = 0;             // positive, below the baseline
  float underline_offset = 0;    // positive, below the baseline
  float underline_thickness = 1;
  float strikeout_offset = 0;    // positive, above the baseline
  float strikeout_thickness = 1;
};

struct ShapedGlyph {
  FontId font;
  std::uint32_t glyph_id = 0;
  float x = 0;        // pen position from the line's start
  float advance = 0;
  Point offset{};     // drawn at (x + offset.x, offset.y); y down
  std::size_t index = 0;  // UTF-8 byte index of the cluster it draws
};

// Glyphs of one font, colour and decoration; painted as one GlyphRun.
struct StyleSpan {
  std::size_t first_glyph = 0;
  std::size_t end_glyph = 0;
  FontId font;
  float x0 = 0;  // extent along the line, for decorations
  float x1 = 0;
  Rgba color;
  Decoration decoration = Decoration::None;
  FontMetrics metrics;
  std::optional<Rgba> background{};
  std::optional<Rgba> underline_color{};
};

// One line of shaped text.
struct ShapedLine {
  float font_size = 0;
  float width = 0;  // trailing spaces of a wrapped line excluded
  float ascent = 0;
  float descent = 0;
  std::size_t start = 0;  // byte range of the text it shows
  std::size_t end = 0;
  std::vector<ShapedGlyph> glyphs;
  std::vector<StyleSpan> spans;

  // The caret x before byte `index` (clamped to the line; inside a ligature
  // it is interpolated).
  [[nodiscard]] float x_for_index(std::size_t index) const;
  // The index of the glyph cluster under x, none outside the glyphs.
  [[nodiscard]] std::optional<std::size_t> index_for_x(float x) const;
  // The caret position (byte index) nearest to x.
  [[nodiscard]] std::size_t closest_index_for_x(float x) const;
  // Glyph runs and decorations with the baseline starting at `baseline_origin`;
  // in `color` instead of the runs' own when given (the colour of a state).
  void paint(Scene& scene, Point baseline_origin, std::optional<Rgba> color = std::nullopt) const;
};

enum class TextAlign : std::uint8_t { Left, Center, Right };

struct LayoutOptions {
  std::optional<float> wrap_width{};  // none: one line per paragraph
  float line_height = 0;              // px; 0 means 1.25 × the font size
  TextAlign align = TextAlign::Left;
  std::optional<std::size_t> max_lines{};  // further text is cut, the last line ends with "…"
  // Unwrapped text only: a line wider than this is cut and ends with "…";
  // alignment is within this width.
  std::optional<float> ellipsis_width{};
};

struct LineBox {
  ShapedLine line;
  float x = 0;         // alignment offset
  float y = 0;         // top of the line box
  float baseline = 0;  // from the layout's top
};

struct TextLayout {
  std::vector<LineBox> lines;
  Size size{};  // widest line × lines · line height
  float line_height = 0;

  // The caret's top-left for byte `index`.
  [[nodiscard]] Point position_for_index(std::size_t index) const;
  // The caret position (byte index) nearest to `p` (layout coordinates).
  [[nodiscard]] std::size_t index_for_position(Point p) const;
  // The byte index of the glyph cluster under `p`; none between lines' ends
  // and the box's edge, or outside the lines.
  [[nodiscard]] std::optional<std::size_t> index_at(Point p) const;
  // Every line, as ShapedLine::paint does.
  void paint(Scene& scene, Point origin, std::optional<Rgba> color = std::nullopt) const;
};

struct ContentWidths {
  float min_content = 0;  // the widest unbreakable piece
  float max_content = 0;  // the widest paragraph
};

// What the element layer asks of text: shaping, layout and measurement.
// TextSystem implements it; tests may use a fake.
class TextEngine {
 public:
  virtual ~TextEngine() = default;
  [[nodiscard]] virtual ShapedLine shape_line(std::string_view text, float font_size,
                                              std::span<const TextRun> runs) = 0;
  [[nodiscard]] virtual ShapedLine shape_line_truncated(std::string_view text, float font_size,
                                                        std::span<const TextRun> runs, float max_width,
                                                        std::string_view ellipsis) = 0;
  [[nodiscard]] virtual TextLayout layout(std::string_view text, float font_size, std::span<const TextRun> runs,
                                          const LayoutOptions& options) = 0;
  [[nodiscard]] virtual ContentWidths measure(std::string_view text, float font_size,
                                              std::span<const TextRun> runs) = 0;
  // Changes whenever the same text may measure differently (a font added), so
  // that layouts kept from before are not reused.
  [[nodiscard]] virtual std::uint64_t generation() const { return 0; }
};

class TextSystem final : public GlyphRasterizer, public TextEngine {
 public:
  TextSystem();
  ~TextSystem() override;
  TextSystem(const TextSystem&) = delete;
  TextSystem& operator=(const TextSystem&) = delete;

  // How add_font holds a font file's bytes: a copy of its own, or the bytes
  // as given when they outlive the text system (data built into the program).
  enum class Bytes : std::uint8_t { Copied, Static };

  // Registers every face of a TrueType/OpenType file held in memory.
  [[nodiscard]] std::expected<void, std::string> add_font(std::span<const std::uint8_t> bytes,
                                                          Bytes hold = Bytes::Copied);
  [[nodiscard]] std::expected<void, std::string> add_font(std::span<const std::byte> bytes,
                                                          Bytes hold = Bytes::Copied);

  [[nodiscard]] FontId resolve(const FontDescriptor& font);
  [[nodiscard]] FontMetrics metrics(FontId font, float font_size);
  // The family name of the face behind `font` ("Liberation Sans").
  [[nodiscard]] std::string family_name(FontId font) const;
  [[nodiscard]] bool is_synthetic_oblique(FontId font) const;
  [[nodiscard]] bool is_color(FontId font) const;
  // The font that draws code point `cp` in text styled with `font`.
  [[nodiscard]] FontId font_for(const FontDescriptor& font, char32_t cp);

  [[nodiscard]] ShapedLine shape_line(std::string_view text, float font_size, std::span<const TextRun> runs) override;
  [[nodiscard]] ShapedLine shape_line(std::string_view text, float font_size, const TextRun& style) {
    return shape_line(text, font_size, std::span<const TextRun>(&style, 1));
  }
  // One line cut to fit `max_width`, ending in `ellipsis` when cut.
  [[nodiscard]] ShapedLine shape_line_truncated(std::string_view text, float font_size, std::span<const TextRun> runs,
                                                float max_width, std::string_view ellipsis = "\u2026") override;
  [[nodiscard]] ShapedLine shape_line_truncated(std::string_view text, float font_size, const TextRun& style,
                                                float max_width, std::string_view ellipsis = "\u2026") {
    return shape_line_truncated(text, font_size, std::span<const TextRun>(&style, 1), max_width, ellipsis);
  }

  // Lines broken at "\n" and, with a wrap width, between words (a word wider
  // than the width is broken between characters).
  [[nodiscard]] TextLayout layout(std::string_view text, float font_size, std::span<const TextRun> runs,
                                  const LayoutOptions& options) override;
  [[nodiscard]] TextLayout layout(std::string_view text, float font_size, const TextRun& style,
                                  const LayoutOptions& options) {
    return layout(text, font_size, std::span<const TextRun>(&style, 1), options);
  }
  [[nodiscard]] ContentWidths measure(std::string_view text, float font_size, std::span<const TextRun> runs) override;

  [[nodiscard]] std::optional<GlyphBitmap> rasterize(const GlyphKey& key) override;

  // Shaped lines are kept across calls and frames (keyed by text, size and
  // runs), so layout and measurement of unchanged text shape it once. The
  // number of lines shaped so far, for tests.
  [[nodiscard]] std::uint64_t lines_shaped() const;
  [[nodiscard]] std::uint64_t generation() const override { return m_generation; }

 private:
  std::unique_ptr<detail::FontStore> m_store;
  std::uint64_t m_generation = 0;  // fonts added
};

}  // namespace qh_gui
