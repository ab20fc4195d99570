// Frame time of the GL renderer on llvmpipe: a synthetic 1000 × 700 scene of
// 500 quads, 50 shadows and 2,000 glyphs drawn repeatedly into a window on a
// private Xvfb server; prints the median and the 90th percentile. The goal is
// a median under 8 ms.
#include <SDL.h>
#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <variant>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qh_gui/gl_renderer.hpp"
#include "qh_gui/text.hpp"
#include "qh_testkit/xvfb.hpp"


namespace {


// Builds one fixed scene of shadows, quads and text lines, which main then draws many times into a
// hidden window to time the renderer. The positions come from arithmetic on the loop index, so
// every run draws the same picture. Shaping happens here, once, outside the timed frames. main
// first starts the X server, then SDL, the GL context, the font and the renderer, in that order,
// because each step needs the ones before it. It times the full scene and then copies of it
// reduced to a single kind of primitive.
qh_gui::Scene build_scene(qh_gui::TextSystem& text) {
  using namespace qh_gui;
  Scene s;
  s.set_clear_color({0.04f, 0.04f, 0.05f, 1});
  // 50 cards with shadows.
  for (int i = 0; i < 50; ++i) {
    // Ten columns by five rows; i / 10 is an integer division. The last card starts at 20 + 9 * 97
    // = 893 and 20 + 4 * 135 = 560 and ends at 978 and 680, inside the window.
    const Bounds b{20.0f + static_cast<float>(i % 10) * 97, 20.0f + static_cast<float>(i / 10) * 135, 85, 120};
    s.push_box_shadow(b, Corners::all(12), {.offset = {0, 6}, .blur_radius = 10, .color = {0, 0, 0, 0.45f}});
  }
  // 500 quads: cards, buttons with gradients and borders, small chips.
  for (int i = 0; i < 500; ++i) {
    // The multipliers scatter the quads without a random generator. Some run over the edge: i = 77
    // gives x = 959 and w = 61, ending at 1020.
    const float x = 10.0f + static_cast<float>((i * 37) % 950);
    const float y = 10.0f + static_cast<float>((i * 53) % 650);
    const float w = 20.0f + static_cast<float>((i * 13) % 120);
    const float h = 12.0f + static_cast<float>((i * 7) % 60);
    Quad q{.bounds = {x, y, w, h}, .corner_radii = Corners::all(static_cast<float>(i % 12))};
    // 167 quads get a gradient and 333 a plain colour. Both are slightly transparent, so
    // overlapping quads have to be blended.
    if (i % 3 == 0) {
      q.background = LinearGradient{135, {{0.976f, 0.451f, 0.086f, 0.9f}, 0}, {{0.918f, 0.345f, 0.047f, 0.9f}, 1}};
    } else {
      q.background = Rgba{0.1f + static_cast<float>(i % 7) * 0.05f, 0.1f, 0.12f, 0.95f};
    }
    // Half of the quads have a border; those with i divisible by 6 have both a border and a
    // gradient.
    if (i % 2 == 0) {
      q.border_widths = Edges::all(1);
      q.border_color = {0.25f, 0.25f, 0.27f, 1};
    }
    s.push_quad(q);
  }
  // 2,000 glyphs: 40 lines of 50 characters, Latin and Cyrillic.
  const TextRun style{.font = {"Onest", 400}, .color = {0.98f, 0.98f, 0.98f, 1}};
  const std::string line = "Обновление сборки Quendarholm проверено: 42 игрока";
  std::size_t glyphs = 0;
  for (int i = 0; i < 40; ++i) {
    const ShapedLine l = text.shape_line(line, 13, style);
    // Counts what shaping returned, so the printed line shows the real load.
    glyphs += l.glyphs.size();
    l.paint(s, {30.0f + static_cast<float>(i % 2) * 480, 30.0f + static_cast<float>(i / 2) * 32});
  }
  fmt::print("scene: {} primitives, {} glyphs\n", s.primitives().size(), glyphs);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0 and is raised to 10. The minimum also keeps frames / 2 at 5
  // or more for the partial scenes, so no median is taken of an empty list.
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  auto xvfb = qh_testkit::Xvfb::start("1280x1024x24");
  if (!xvfb) {
    fmt::print(stderr, "{}\n", xvfb.error());
    return 1;
  }
  // Must come before SDL_Init, which connects to the display.
  xvfb->use_for_this_process();
  // Stays 1 on every failure path and becomes 0 only after all figures are printed.
  int rc = 1;
  if (SDL_Init(SDL_INIT_VIDEO) == 0) {
    // These attributes only affect windows and contexts created after them.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 1000, 700, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window != nullptr ? SDL_GL_CreateContext(window) : nullptr;
    if (context != nullptr) {
      // Without this, a swap could wait for the display's refresh and the wait would count as
      // frame time.
      SDL_GL_SetSwapInterval(0);
      auto text = std::make_shared<qh_gui::TextSystem>();
      std::ifstream in(std::string(QH_GUI_FONT_DIR) + "/Onest-Regular.ttf", std::ios::binary);
      const std::vector<std::uint8_t> font{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      (void)text->add_font(std::span<const std::uint8_t>(font));
      auto renderer = qh_gui::GlRenderer::create(text);
      if (renderer) {
        fmt::print("GL: {} ({})\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                     reinterpret_cast<const char*>(glGetString(GL_VERSION)));
        const qh_gui::Scene scene = build_scene(*text);
        const auto measure = [&](const qh_gui::Scene& sc, int n) {
          std::vector<double> ms;
          // Runs n + 5 frames and keeps the last n, so the result has exactly n entries.
          for (int i = 0; i < n + 5; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            (*renderer)->draw(sc, {1000, 700}, 1.0f);
            SDL_GL_SwapWindow(window);
            // Waits until the GL work is complete; otherwise the time could cover little more than
            // handing over the commands.
            glFinish();
            const auto t1 = std::chrono::steady_clock::now();
            if (i >= 5) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());  // warm-up skipped
          }
          // Callers index the result for the median, the percentile and the minimum, so it must be
          // sorted.
          std::sort(ms.begin(), ms.end());
          return ms;
        };
        const auto ms = measure(scene, frames);
        // With 200 frames the median is entry 100 and the p90 entry 180, counted from 0.
        fmt::print("frames: {}\nframe time median: {:.2f} ms, p90: {:.2f} ms, min: {:.2f} ms (goal: median < 8 ms)\n",
                   ms.size(), ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.front());
        // The share of each kind of primitive.
        const auto only = [&](auto keep) {
          qh_gui::Scene part;
          // Same clear colour as the full scene, so that the partial scenes start from the same
          // background.
          part.set_clear_color(scene.clear_color());
          for (const auto& p : scene.primitives()) {
            if (!keep(p)) continue;
            std::visit([&part](const auto& x) {
              using T = std::decay_t<decltype(x)>;
              // A kind without a branch here would be dropped silently, even if keep accepts it.
              if constexpr (std::is_same_v<T, qh_gui::Quad>) part.push_quad(x);
              if constexpr (std::is_same_v<T, qh_gui::Shadow>) part.push_shadow(x);
              if constexpr (std::is_same_v<T, qh_gui::GlyphRun>) part.push_glyph_run(x);
            }, p);
          }
          const auto m = measure(part, frames / 2);
          return m[m.size() / 2];
        };
        // Each figure includes the clear, the swap and glFinish, so they do not add up to the full
        // frame; compare each with the clear-only one.
        fmt::print("median by kind: clear only {:.2f} ms, quads {:.2f} ms, shadows {:.2f} ms, glyphs {:.2f} ms\n",
                   only([](const auto&) { return false; }),
                   only([](const auto& p) { return std::holds_alternative<qh_gui::Quad>(p); }),
                   only([](const auto& p) { return std::holds_alternative<qh_gui::Shadow>(p); }),
                   only([](const auto& p) { return std::holds_alternative<qh_gui::GlyphRun>(p); }));
        rc = 0;
      } else {
        fmt::print(stderr, "renderer: {}\n", renderer.error());
      }
      renderer = std::unexpected(std::string("done"));  // GL objects go while the context lives
      SDL_GL_DeleteContext(context);
    } else {
      fmt::print(stderr, "GL context: {}\n", SDL_GetError());
    }
    // The window can exist even when creating the context failed, so it is released outside the
    // context's branch.
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_Quit();
  } else {
    fmt::print(stderr, "SDL: {}\n", SDL_GetError());
  }
  return rc;
}
