// What elements need from outside the core, as small interfaces: text
// shaping (TextEngine, text.hpp; TextSystem implements it), pictures for
// image and SVG elements, and the clipboard. The application installs them
// once as the global ElementServices:
//
//   auto text = std::make_shared<qh_gui::TextSystem>();
//   qh_gui::install_text_system(cx, text);    // layout and the windows' glyphs
//   cx.global_or_default<qh_gui::ElementServices>().images = images;
//
// Missing services are harmless: text without an engine has no size,
// pictures without a provider are not drawn, the clipboard reads empty.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qh_gui/geometry.hpp"
#include "qh_gui/scene.hpp"

namespace qh_gui {

class App;
class TextEngine;
class TextSystem;

// Files embedded in the program, by path ("icons/play.svg").
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The bytes, alive as long as the source; none for an unknown path.
  [[nodiscard]] virtual std::optional<std::span<const std::uint8_t>> load(std::string_view path) const = 0;
};

// Decoded pictures for image and SVG elements, cached by the provider.
class ImageProvider {
 public:
  virtual ~ImageProvider() = default;
  // The embedded raster picture at `path`; null when missing or refused.
  [[nodiscard]] virtual std::shared_ptr<const RenderImage> image(std::string_view path) = 0;
  // The SVG at `path` rasterised to `size` × `scale` device pixels as an
  // Alpha8 coverage mask (tinted when drawn); null when missing or invalid.
  [[nodiscard]] virtual std::shared_ptr<const RenderImage> svg(std::string_view path, Size size, float scale) = 0;
  // Drops the pictures kept for reuse that nothing else holds (the framework
  // calls it when a window has gone: its pictures need not outlive it).
  virtual void release_unused() {}
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  [[nodiscard]] virtual std::optional<std::string> read_text() = 0;
  virtual void write_text(std::string text) = 0;
};

// A clipboard held in memory (tests, and platforms without one).
class MemoryClipboard final : public Clipboard {
 public:
  [[nodiscard]] std::optional<std::string> read_text() override { return m_text; }
  void write_text(std::string text) override { m_text = std::move(text); }

 private:
  std::optional<std::string> m_text;
};

struct ElementServices {
  std::shared_ptr<TextEngine> text;
  std::shared_ptr<ImageProvider> images;
  std::shared_ptr<Clipboard> clipboard;
};

// Makes `text` the text engine of layout (ElementServices, other services
// kept) and the glyph rasteriser of the windows opened from now on: one call
// at start, before the first window opens. Defined in qh-gui-text.
void install_text_system(App& app, std::shared_ptr<TextSystem> text);

}  // namespace qh_gui
