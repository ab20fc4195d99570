// The scene: what one frame of a window paints, as a flat list of primitives
// in logical pixels, handed to the platform's renderer. The renderer and the
// full set of primitives (rounded quads, shadows, paths, glyphs, images) come
// with the painting layer; a frame today is its clear colour and plain quads.
#pragma once

#include <vector>

#include "qh_gui/geometry.hpp"

namespace qh_gui {

struct Quad {
  Bounds bounds;
  Rgba color;
  friend bool operator==(const Quad&, const Quad&) = default;
};

class Scene {
 public:
  void clear() {
    m_quads.clear();
    m_clear_color = Rgba{0, 0, 0, 1};
  }
  void set_clear_color(Rgba c) { m_clear_color = c; }
  void push_quad(Quad q) { m_quads.push_back(q); }

  [[nodiscard]] Rgba clear_color() const { return m_clear_color; }
  [[nodiscard]] const std::vector<Quad>& quads() const { return m_quads; }

 private:
  Rgba m_clear_color{0, 0, 0, 1};
  std::vector<Quad> m_quads;
};

// Draws scenes into a window's surface. The platform window owns one; the GL
// renderer replaces the plain one the SDL platform starts with.
class Renderer {
 public:
  virtual ~Renderer() = default;
  // `viewport` in logical pixels, `scale` device pixels per logical pixel.
  virtual void draw(const Scene& scene, Size viewport, float scale) = 0;
};

}  // namespace qh_gui
