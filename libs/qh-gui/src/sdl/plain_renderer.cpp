// Solid-colour drawing with glClear under a scissor rectangle (the fallback
// when OpenGL 3.3 is missing).
#include "plain_renderer.hpp"

#include <SDL.h>

#include <cmath>

namespace qh_gui::detail {

namespace {

using GLenum = unsigned int;
using GLbitfield = unsigned int;
using GLint = int;
using GLsizei = int;
using GLfloat = float;

constexpr GLenum kScissorTest = 0x0C11;
constexpr GLbitfield kColorBufferBit = 0x00004000;

class PlainRenderer final : public Renderer {
 public:
  PlainRenderer()
      : m_clear_color(reinterpret_cast<void (*)(GLfloat, GLfloat, GLfloat, GLfloat)>(
            SDL_GL_GetProcAddress("glClearColor"))),
        m_clear(reinterpret_cast<void (*)(GLbitfield)>(SDL_GL_GetProcAddress("glClear"))),
        m_viewport(reinterpret_cast<void (*)(GLint, GLint, GLsizei, GLsizei)>(SDL_GL_GetProcAddress("glViewport"))),
        m_scissor(reinterpret_cast<void (*)(GLint, GLint, GLsizei, GLsizei)>(SDL_GL_GetProcAddress("glScissor"))),
        m_enable(reinterpret_cast<void (*)(GLenum)>(SDL_GL_GetProcAddress("glEnable"))),
        m_disable(reinterpret_cast<void (*)(GLenum)>(SDL_GL_GetProcAddress("glDisable"))) {}

  void draw(const Scene& scene, Size viewport, float scale) override {
    if (!m_clear_color || !m_clear || !m_viewport || !m_scissor || !m_enable || !m_disable) return;
    const auto px = [scale](float v) { return static_cast<GLint>(std::lround(v * scale)); };
    const GLint height = px(viewport.height);
    m_viewport(0, 0, px(viewport.width), height);
    const Rgba bg = scene.clear_color();
    m_clear_color(bg.r, bg.g, bg.b, bg.a);
    m_clear(kColorBufferBit);
    m_enable(kScissorTest);
    for (const Quad& q : scene.quads()) {
      // GL's origin is the bottom-left corner.
      m_scissor(px(q.bounds.x), height - px(q.bounds.y + q.bounds.height), px(q.bounds.width),
                px(q.bounds.height));
      const Rgba c = std::holds_alternative<Rgba>(q.background) ? std::get<Rgba>(q.background)
                                                                 : std::get<LinearGradient>(q.background).from.color;
      m_clear_color(c.r, c.g, c.b, c.a);
      m_clear(kColorBufferBit);
    }
    m_disable(kScissorTest);
  }

 private:
  void (*m_clear_color)(GLfloat, GLfloat, GLfloat, GLfloat);
  void (*m_clear)(GLbitfield);
  void (*m_viewport)(GLint, GLint, GLsizei, GLsizei);
  void (*m_scissor)(GLint, GLint, GLsizei, GLsizei);
  void (*m_enable)(GLenum);
  void (*m_disable)(GLenum);
};

}  // namespace

std::unique_ptr<Renderer> make_plain_renderer() { return std::make_unique<PlainRenderer>(); }

}  // namespace qh_gui::detail
