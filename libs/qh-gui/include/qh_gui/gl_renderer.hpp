// The OpenGL 3.3 core renderer (through libepoxy) for every scene primitive:
// signed-distance quads with dithered gradients (two-stop, and CSS gradients
// of up to six stops); shadows from Gaussian masks computed once per shape and
// cached as textures, cut out inside their element's box; anti-aliased paths
// (coverage computed on the CPU); glyphs from an atlas the text system fills;
// images with mipmapped downscaling, cached by image, cropped and rounded;
// tinted monochrome sprites; clips; layers drawn into offscreen targets (reused
// between frames) and composited with their opacity, transform and rounded
// mask. Colours blend premultiplied in sRGB. Draws keep the scene's order,
// gathered into one draw per run of same-kind primitives. A frame can be
// drawn only where it differs from the last (draw_changes): the primitives are
// compared in order, and what changed is redrawn under a scissor, pixel for
// pixel as a whole frame would be. While a backdrop the scene marks moves
// under the rest, what lies above it is kept drawn between frames and
// composited over it (see draw_changes). Frames can be read back for pixel
// tests and screenshots.
//
//   // with a GL 3.3 core context current:
//   auto r = qh_gui::GlRenderer::create(text_system);   // text_system may be null
//   r.value()->draw(scene, {1000, 700}, 1.0f);           // into the bound framebuffer
//   auto png = r.value()->render_to_image(scene, {1000, 700}, 1.0f);
//   qh_gui::write_png("shot.png", *png);
//
// The SDL platform uses it for every window unless SdlPlatformOptions::make_renderer
// says otherwise (sdl_platform.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "qh_gui/scene.hpp"

namespace qh_gui {

// Straight-alpha RGBA8, rows top first.
struct PixelImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  struct Pixel {
    std::uint8_t r, g, b, a;
  };
  [[nodiscard]] Pixel at(int x, int y) const {
    const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }
};

// A rectangle of device pixels in GL's window coordinates (rows counted from
// the bottom).
struct DeviceRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const DeviceRect&, const DeviceRect&) = default;
};

namespace detail {
class GlState;
}

class GlRenderer final : public Renderer {
 public:
  // Compiles the shaders; needs a current OpenGL 3.3 core context and keeps
  // to it. `glyphs` rasterises glyph runs (none: glyph runs are skipped).
  [[nodiscard]] static std::expected<std::unique_ptr<GlRenderer>, std::string> create(
      std::shared_ptr<GlyphRasterizer> glyphs);
  // Destroy it with its context still current.
  ~GlRenderer() override;
  GlRenderer(const GlRenderer&) = delete;
  GlRenderer& operator=(const GlRenderer&) = delete;

  // Draws into the bound framebuffer (the window's back buffer).
  void draw(const Scene& scene, Size viewport, float scale) override;
  // Draws only what changed since the last draw_changes, into a bound
  // framebuffer that still holds that frame (a back buffer that is shown by
  // copying parts of it, or a framebuffer of one's own). The pixels equal a
  // whole draw of `scene`, except while a marked backdrop moves
  // (Scene::mark_backdrop_end): then what lies above it comes from a kept
  // layer, composited in one go, and may differ by a level or two of
  // rounding. Returns the rectangles drawn: none when nothing changed, the
  // whole viewport on the first call or after forget_last_frame(), on a new
  // size or scale, or when most of it changed.
  // draw() and render_to_image() between two calls don't count.
  [[nodiscard]] std::vector<DeviceRect> draw_changes(const Scene& scene, Size viewport, float scale);
  // The next draw_changes draws everything (the framebuffer lost the frame).
  void forget_last_frame();
  // Whether the framebuffer draw_changes draws into holds the last frame it
  // drew, whole: a frame was drawn since the first call or the last
  // forget_last_frame(). Its pixels can then be shown again as they are.
  [[nodiscard]] bool holds_last_frame() const;
  // Lets go of what is kept to make later frames faster (the frames kept
  // under and above a moving backdrop, idle layer targets): for a window
  // that has drawn nothing for a while. They are made again when needed.
  void settle();
  // Draws into an offscreen framebuffer of the viewport's device size and
  // reads it back.
  [[nodiscard]] std::expected<PixelImage, std::string> render_to_image(const Scene& scene, Size viewport, float scale);
  // Reads the bound framebuffer's lower-left `width` × `height` device pixels.
  [[nodiscard]] PixelImage read_pixels(int width, int height) const;

 private:
  explicit GlRenderer(std::unique_ptr<detail::GlState> state);
  std::unique_ptr<detail::GlState> m_state;
};

[[nodiscard]] std::expected<void, std::string> write_png(const std::filesystem::path& path, const PixelImage& image);

}  // namespace qh_gui
