// Pixel probes of the GL renderer, in a window on a private Xvfb server the
// test starts itself (Mesa's llvmpipe draws). Each probe allows a tolerance;
// nothing is compared with a golden picture.
#include <SDL.h>
#include <dlfcn.h>
#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qh_gui/gl_renderer.hpp"
#include "qh_gui/text.hpp"
#include "qh_testkit/xvfb.hpp"
#include "qh_testkit/skip.hpp"


namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;

constexpr int kSize = 320;

class GlPixelTest : public testing::Test {
 protected:
  void SetUp() override {
    auto server = qh_testkit::Xvfb::start("1024x768x24");
    if (!server) QH_SKIP_FOR_ENVIRONMENT() << server.error();
    m_xvfb.emplace(std::move(*server));
    m_xvfb->use_for_this_process();
    // Mesa's libraries stay mapped after SDL_Quit so that the leak checker can
    // name them (its suppressions go by library name).
    for (const char* lib : {"libGL.so.1", "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
      dlopen(lib, RTLD_NOW | RTLD_NODELETE);
    }
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    m_window = SDL_CreateWindow("pixels", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(m_window, nullptr) << SDL_GetError();
    m_context = SDL_GL_CreateContext(m_window);
    ASSERT_NE(m_context, nullptr) << SDL_GetError();
    m_text = std::make_shared<TextSystem>();
    std::ifstream in(std::string(QH_GUI_FONT_DIR) + "/Onest-Regular.ttf", std::ios::binary);
    const std::vector<std::uint8_t> font{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_TRUE(m_text->add_font(std::span<const std::uint8_t>(font)).has_value());
    auto r = GlRenderer::create(m_text);
    ASSERT_TRUE(r.has_value()) << r.error();
    m_renderer = std::move(*r);
  }

  void TearDown() override {
    if (m_fbo != 0) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &m_fbo);
      glDeleteRenderbuffers(1, &m_color);
    }
    m_renderer.reset();
    if (m_context != nullptr) SDL_GL_DeleteContext(m_context);
    if (m_window != nullptr) SDL_DestroyWindow(m_window);
    SDL_Quit();
    m_xvfb.reset();
  }

  PixelImage render(const Scene& scene, float scale = 1.0f) {
    auto img = m_renderer->render_to_image(scene, {kSize, kSize}, scale);
    EXPECT_TRUE(img.has_value()) << img.error();
    return img ? std::move(*img) : PixelImage{};
  }

  // Binds a framebuffer of the test's own: it keeps each frame, as the
  // window's back buffer does when its changed parts are copied to the screen.
  void bind_own_framebuffer() {
    glGenFramebuffers(1, &m_fbo);
    glGenRenderbuffers(1, &m_color);
    glBindRenderbuffer(GL_RENDERBUFFER, m_color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_color);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  }

  // The largest channel difference between the own framebuffer and `scene`
  // drawn whole (at `scale`, on as many device pixels); over `allowed`, both
  // pictures go to the build tree as qh-gui-<name>-drawn.png and -whole.png.
  int difference_from_whole(const Scene& scene, int allowed, const std::string& name, float scale = 1) {
    const PixelImage drawn = m_renderer->read_pixels(kSize, kSize);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    auto drawn_whole = m_renderer->render_to_image(scene, {kSize / scale, kSize / scale}, scale);
    EXPECT_TRUE(drawn_whole.has_value()) << drawn_whole.error();
    const PixelImage whole = drawn_whole ? std::move(*drawn_whole) : PixelImage{};
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    EXPECT_EQ(drawn.pixels.size(), whole.pixels.size());
    if (drawn.pixels.size() != whole.pixels.size()) return 255;
    int worst = 0;
    for (std::size_t i = 0; i < whole.pixels.size(); ++i)
      worst = std::max(worst, std::abs(drawn.pixels[i] - whole.pixels[i]));
    if (worst > allowed) {
      const std::filesystem::path dir(QH_GUI_SCREENSHOT_DIR);
      (void)write_png(dir / ("qh-gui-" + name + "-drawn.png"), drawn);
      (void)write_png(dir / ("qh-gui-" + name + "-whole.png"), whole);
    }
    return worst;
  }

  std::optional<qh_testkit::Xvfb> m_xvfb;
  GLuint m_fbo = 0;
  GLuint m_color = 0;
  SDL_Window* m_window = nullptr;
  SDL_GLContext m_context = nullptr;
  std::shared_ptr<TextSystem> m_text;
  std::unique_ptr<GlRenderer> m_renderer;
};

float level(std::uint8_t v) { return static_cast<float>(v) / 255.0f; }

TEST_F(GlPixelTest, RoundedQuadCornersCoverTheirArcAndPerCornerRadii) {
  Scene s;
  s.set_clear_color({0, 0, 0, 1});
  s.push_quad({.bounds = {20, 20, 100, 100}, .background = Rgba{1, 1, 1, 1}, .corner_radii = Corners::all(20)});
  s.push_quad({.bounds = {160, 20, 100, 100}, .background = Rgba{1, 1, 1, 1}, .corner_radii = {30, 0, 0, 0}});
  const PixelImage img = render(s);
  // Coverage of each pixel near the top-left arc against its distance to the arc.
  for (int y = 20; y < 40; ++y) {
    for (int x = 20; x < 40; ++x) {
      const float d = std::hypot(static_cast<float>(x) + 0.5f - 40, static_cast<float>(y) + 0.5f - 40) - 20;
      const float want = std::clamp(0.5f - d, 0.0f, 1.0f);
      EXPECT_NEAR(level(img.at(x, y).r), want, 0.2f) << x << "," << y;
    }
  }
  EXPECT_EQ(img.at(70, 20).r, 255);  // straight edge fully covered
  EXPECT_EQ(img.at(19, 70).r, 0);
  EXPECT_EQ(img.at(160, 20 + 99).r, 255 - 0 * 1);  // square bottom-left of the second quad
  EXPECT_EQ(img.at(259, 20).r, 255);                // square top-right
  EXPECT_LT(img.at(161, 21).r, 10);                 // round top-left, radius 30
  // A border per side over the background, inner corners rounded.
  Scene b;
  b.set_clear_color({0, 0, 0, 1});
  b.push_quad({.bounds = {20, 20, 100, 60}, .background = Rgba{0, 0, 1, 1}, .corner_radii = Corners::all(10),
               .border_widths = {2, 0, 6, 0}, .border_color = {1, 0, 0, 1}});
  const PixelImage bi = render(b);
  EXPECT_EQ(bi.at(60, 20).r, 255);  // top border
  EXPECT_EQ(bi.at(60, 21).r, 255);
  EXPECT_EQ(bi.at(60, 22).b, 255);  // background
  EXPECT_EQ(bi.at(20, 50).b, 255);  // no left border
  EXPECT_EQ(bi.at(60, 75).r, 255);  // bottom border 6 px
  EXPECT_EQ(bi.at(60, 73).b, 255);
}

// The CSS gradient turned into the framework's convention as the interface does it.
LinearGradient from_css(float deg, Rgba c0, Rgba c1, float w, float h) {
  const float r = deg * 0.017453292f;
  const float s = std::sin(r), c = std::cos(r);
  const float len = std::fabs(s) * w + std::fabs(c) * h;
  float phi = w > h ? std::atan2(s, c * w / h) : std::atan2(s * h / w, c);
  const auto dir = [&](float p) {
    return w > h ? std::pair{std::sin(p), -std::cos(p) * h / w} : std::pair{std::sin(p) * w / h, -std::cos(p)};
  };
  auto [x, y] = dir(phi);
  if (std::max(std::fabs(x), std::fabs(y)) * 1e-4f >= std::fabs(std::fabs(x) - std::fabs(y))) {
    auto [x2, y2] = dir(phi + 0.0002f);
    phi = std::fabs(y2) < std::fabs(x2) ? phi + 0.0002f : phi - 0.0002f;
    std::tie(x, y) = dir(phi);
  }
  const float d = std::fabs(y) < std::fabs(x) ? w : h;
  float angle = std::fmod(phi * 57.29578f, 360.0f);
  if (angle < 0) angle += 360;
  const auto pos = [&](float p) { return (p * len + (d - len) * 0.5f) / d; };
  return LinearGradient{angle, {c0, pos(0)}, {c1, pos(1)}};
}

TEST_F(GlPixelTest, TwoStopGradientAtACssAngleMatchesTheCssFormula) {
  const Rgba c0{0.976f, 0.451f, 0.086f, 1};  // #f97316
  const Rgba c1{0.545f, 0.361f, 0.965f, 1};  // #8b5cf6
  for (const float deg : {30.0f, 135.0f, 90.0f, 200.0f}) {
    const Bounds box{40, 60, 200, 100};
    Scene s;
    s.push_quad({.bounds = box, .background = from_css(deg, c0, c1, box.width, box.height)});
    const PixelImage img = render(s);
    const float r = deg * std::numbers::pi_v<float> / 180;
    const float len = std::fabs(box.width * std::sin(r)) + std::fabs(box.height * std::cos(r));
    for (int sy = 0; sy < 5; ++sy) {
      for (int sx = 0; sx < 9; ++sx) {
        const int px = static_cast<int>(box.x) + 5 + sx * 23;
        const int py = static_cast<int>(box.y) + 5 + sy * 22;
        const float dx = static_cast<float>(px) + 0.5f - (box.x + box.width / 2);
        const float dy = static_cast<float>(py) + 0.5f - (box.y + box.height / 2);
        const float t = std::clamp((dx * std::sin(r) - dy * std::cos(r)) / len + 0.5f, 0.0f, 1.0f);
        const auto p = img.at(px, py);
        EXPECT_NEAR(level(p.r), c0.r + (c1.r - c0.r) * t, 0.02f) << deg << " at " << px << "," << py;
        EXPECT_NEAR(level(p.g), c0.g + (c1.g - c0.g) * t, 0.02f) << deg << " at " << px << "," << py;
        EXPECT_NEAR(level(p.b), c0.b + (c1.b - c0.b) * t, 0.02f) << deg << " at " << px << "," << py;
      }
    }
  }
}

TEST_F(GlPixelTest, ShadowFallsOffAsAGaussianOfItsBlurRadius) {
  Scene s;
  s.set_clear_color({1, 1, 1, 1});
  // CSS blur 20 → blur radius (standard deviation) 10. A bare shadow, not cut
  // out inside a casting box, so that its inner half shows too.
  s.push_shadow({.bounds = {100, 40, 160, 240}, .corner_radii = Corners::all(8), .blur_radius = 10, .color = {0, 0, 0, 1}});
  const PixelImage img = render(s);
  for (int d = -30; d <= 30; d += 3) {
    const int x = 100 + d;
    const float inside = 0.5f * (1 + std::erf((static_cast<float>(x) + 0.5f - 100) / (10 * std::sqrt(2.0f))));
    EXPECT_NEAR(level(img.at(x, 160).r), 1 - inside, 0.03f) << "x " << x;
  }
  EXPECT_EQ(img.at(180, 160).r, 0);
  EXPECT_EQ(img.at(40, 160).r, 255);
  // Spread grows the shape; the offset moves it.
  Scene t;
  t.set_clear_color({1, 1, 1, 1});
  t.push_box_shadow({100, 100, 50, 50}, {}, {.offset = {10, 20}, .spread = 5, .color = {0, 0, 0, 1}});
  const PixelImage ti = render(t);
  EXPECT_EQ(ti.at(152, 140).r, 0);
  EXPECT_EQ(ti.at(103, 115).r, 255);
  EXPECT_EQ(ti.at(164, 174).r, 0);
  EXPECT_EQ(ti.at(166, 176).r, 255);
}

TEST_F(GlPixelTest, NestedClipsCutChildrenAndOpacityFadesThem) {
  Scene s;
  s.set_clear_color({0, 0, 0, 1});
  s.push_clip({50, 50, 100, 100});
  s.push_quad({.bounds = {0, 0, 300, 300}, .background = Rgba{1, 0, 0, 1}});
  s.push_clip({100, 0, 300, 300});
  s.push_quad({.bounds = {0, 0, 300, 300}, .background = Rgba{0, 1, 0, 1}});
  s.pop_clip();
  s.pop_clip();
  s.push_opacity(0.5f);
  s.push_quad({.bounds = {200, 200, 50, 50}, .background = Rgba{1, 1, 1, 1}});
  s.pop_opacity();
  const PixelImage img = render(s);
  EXPECT_EQ(img.at(49, 60).r, 0);
  EXPECT_EQ(img.at(50, 60).r, 255);
  EXPECT_EQ(img.at(99, 60).r, 255);
  EXPECT_EQ(img.at(99, 60).g, 0);
  EXPECT_EQ(img.at(100, 60).g, 255);
  EXPECT_EQ(img.at(149, 149).g, 255);
  EXPECT_EQ(img.at(150, 149).g, 0);
  EXPECT_EQ(img.at(100, 150).g, 0);
  EXPECT_NEAR(img.at(220, 220).r, 128, 2);
}

TEST_F(GlPixelTest, TextDrawsInTheEmbeddedFont) {
  const TextRun style{.font = {"Onest", 400}, .color = {1, 1, 1, 1}};
  const ShapedLine line = m_text->shape_line("Квенталь", 40, style);
  ASSERT_EQ(m_text->family_name(line.glyphs[0].font), "Onest");
  Scene s;
  s.set_clear_color({0, 0, 0, 1});
  line.paint(s, {20, 100});
  const PixelImage img = render(s);
  int ink = 0;
  int left = kSize, right = 0, top = kSize, bottom = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      if (img.at(x, y).r > 128) {
        ++ink;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
  }
  EXPECT_GT(ink, 800);
  EXPECT_NEAR(left, 20, 5);
  EXPECT_NEAR(right, 20 + line.width, 6);
  EXPECT_NEAR(bottom, 100, 2);                         // no descenders: ink ends at the baseline
  EXPECT_NEAR(100 - top, line.ascent * 0.72f, 6.0f);   // cap height of Onest
  // Mid-grey edges: the glyphs are anti-aliased.
  int grey = 0;
  for (int x = left; x <= right; ++x) {
    const auto v = img.at(x, 90).r;
    if (v > 30 && v < 220) ++grey;
  }
  EXPECT_GT(grey, 4);
  // A colour emoji from the fallback font keeps its own colours.
  Scene e;
  e.set_clear_color({0, 0, 0, 1});
  m_text->shape_line("\U0001F600", 40, style).paint(e, {100, 200});
  const PixelImage ei = render(e);
  int yellow = 0;
  for (int y = 150; y < 215; ++y)
    for (int x = 95; x < 150; ++x)
      if (ei.at(x, y).r > 180 && ei.at(x, y).g > 120 && ei.at(x, y).b < 90) ++yellow;
  EXPECT_GT(yellow, 400);
}

TEST_F(GlPixelTest, PathsFillWithArcsAndBothFillRules) {
  // A ring: two circles of two half-arcs each, both clockwise.
  Path ring;
  const auto circle = [&ring](float cx, float cy, float r) {
    ring.move_to({cx - r, cy})
        .arc_to({cx + r, cy}, r, ArcSize::Large, ArcSweep::Clockwise)
        .arc_to({cx - r, cy}, r, ArcSize::Large, ArcSweep::Clockwise)
        .close();
  };
  circle(80, 80, 60);
  circle(80, 80, 30);
  Scene s;
  s.set_clear_color({0, 0, 0, 1});
  s.push_path({ring, FillRule::EvenOdd, {1, 1, 1, 1}});
  Path moved = ring;
  s.push_path({Path(ring), FillRule::NonZero, {0, 1, 0, 1}});
  const PixelImage img = render(s);
  // Non-zero fills the hole (green everywhere inside); even-odd only in the ring (white under it).
  EXPECT_EQ(img.at(80, 80).g, 255);
  EXPECT_EQ(img.at(80, 80).r, 0);
  EXPECT_EQ(img.at(80, 0).g, 0);
  // Edge anti-aliasing on the outer circle.
  const float d = std::hypot(140.5f - 80, 80.5f - 80) - 60;
  EXPECT_NEAR(level(img.at(140, 80).g), std::clamp(0.5f - d, 0.0f, 1.0f), 0.15f);
  Scene e;
  e.set_clear_color({0, 0, 0, 1});
  e.push_path({ring, FillRule::EvenOdd, {1, 1, 1, 1}});
  const PixelImage ei = render(e);
  EXPECT_EQ(ei.at(80, 80).r, 0);
  EXPECT_EQ(ei.at(80, 35).r, 255);
  // A small-arc sweep: a quarter pie.
  Path pie;
  pie.move_to({200, 200}).line_to({260, 200}).arc_to({200, 260}, 60, ArcSize::Small, ArcSweep::Clockwise).close();
  Scene p;
  p.set_clear_color({0, 0, 0, 1});
  p.push_path({pie, FillRule::NonZero, {1, 1, 1, 1}});
  const PixelImage pi = render(p);
  EXPECT_EQ(pi.at(220, 220).r, 255);
  EXPECT_EQ(pi.at(180, 220).r, 0);
  EXPECT_EQ(pi.at(250, 250).r, 0);
}

TEST_F(GlPixelTest, ImagesAndTintedSprites) {
  // A 64 × 64 checkerboard downscaled to 16 × 16 averages to grey.
  std::vector<std::uint8_t> checker(64 * 64 * 4);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      for (int c = 0; c < 4; ++c)
        checker[static_cast<std::size_t>((y * 64 + x) * 4 + c)] = c == 3 || ((x + y) & 1) != 0 ? 255 : 0;
  const auto image = RenderImage::from_rgba(64, 64, checker);
  std::vector<std::uint8_t> mask(16 * 16, 255);
  const auto sprite = RenderImage::from_alpha(16, 16, mask);
  Scene s;
  s.set_clear_color({0, 0, 0, 1});
  s.push_image({.bounds = {10, 10, 16, 16}, .image = image});
  s.push_image({.bounds = {100, 100, 64, 64}, .image = image, .corner_radii = Corners::all(32), .opacity = 1});
  s.push_sprite({.bounds = {200, 40, 40, 20}, .mask = sprite, .tint = {0, 0.5f, 1, 1}, .rotation = 90});
  const PixelImage img = render(s);
  EXPECT_NEAR(img.at(18, 18).r, 128, 20);
  EXPECT_EQ(img.at(101, 101).a, 255);
  EXPECT_EQ(img.at(100, 100).r + img.at(100, 100).g, 0);  // rounded off
  EXPECT_NEAR(img.at(220, 30).b, 255, 1);                 // rotated: now 20 wide, 40 high
  EXPECT_NEAR(img.at(220, 30).g, 128, 2);
  EXPECT_EQ(img.at(205, 50).b, 0);
}

TEST_F(GlPixelTest, APictureFirstDrawnAtItsSizeIsSmoothOnceDrawnSmaller) {
  // 4 × 4 cells, each lit only in its middle 2 × 2: a quarter lit on average,
  // but fully lit where a single smooth sample falls between the cell's texels.
  std::vector<std::uint8_t> cells(64 * 64 * 4);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool lit = (x % 4 == 1 || x % 4 == 2) && (y % 4 == 1 || y % 4 == 2);
      for (int c = 0; c < 4; ++c) cells[static_cast<std::size_t>((y * 64 + x) * 4 + c)] = c == 3 || lit ? 255 : 0;
    }
  const auto image = RenderImage::from_rgba(64, 64, cells);
  const auto draw = [&](float side) {
    Scene s;
    s.set_clear_color({0, 0, 0, 1});
    s.push_image({.bounds = {0, 0, side, side}, .image = image});
    return render(s);
  };
  EXPECT_EQ(draw(64).at(1, 1).r, 255);  // at its size: texel for pixel
  EXPECT_NEAR(draw(16).at(8, 8).r, 64, 8);
  EXPECT_EQ(draw(64).at(2, 1).r, 255);  // and at its size again
}

// A picture that can be made again lets its pixels go once drawn; when its
// texture has gone (unused for a while) and it is drawn again, it is made
// again and draws as it did.
TEST_F(GlPixelTest, APictureWhosePixelsWentIsMadeAgainWhenItsTextureHasGone) {
  std::vector<std::uint8_t> halves(32 * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const std::size_t i = static_cast<std::size_t>((y * 32 + x) * 4);
      halves[i + (x < 16 ? 0 : 2)] = 255;
      halves[i + 3] = 255;
    }
  int remakes = 0;
  const auto image = RenderImage::remakeable(32, 32, halves, [&] {
    ++remakes;
    return halves;
  });
  Scene with;
  with.set_clear_color({0, 0, 0, 1});
  with.push_image({.bounds = {40, 40, 32, 32}, .image = image});
  Scene without;
  without.set_clear_color({0, 0, 0, 1});
  without.push_quad({.bounds = {0, 0, 8, 8}, .background = Rgba{0, 1, 0, 1}});

  const auto check = [&](const PixelImage& img) {
    EXPECT_EQ(img.at(44, 50).r, 255);
    EXPECT_EQ(img.at(44, 50).b, 0);
    EXPECT_EQ(img.at(68, 50).b, 255);
    EXPECT_EQ(img.at(68, 50).r, 0);
  };
  check(render(with));
  EXPECT_FALSE(image->holds_pixels());
  EXPECT_EQ(remakes, 0);
  check(render(with));  // its texture still there: nothing made again
  EXPECT_EQ(remakes, 0);
  for (int i = 0; i < 125; ++i) (void)render(without);
  check(render(with));
  EXPECT_EQ(remakes, 1);
  EXPECT_FALSE(image->holds_pixels());
}

TEST_F(GlPixelTest, DemoSceneScreenshot) {
  Scene s;
  s.set_clear_color({0.04f, 0.04f, 0.05f, 1});
  s.push_quad({.bounds = {0, 0, 320, 320},
               .background = from_css(135, {0.08f, 0.08f, 0.1f, 1}, {0.02f, 0.02f, 0.03f, 1}, 320, 320)});
  s.push_box_shadow({30, 40, 260, 180}, Corners::all(16), {.offset = {0, 12}, .blur_radius = 16, .color = {0, 0, 0, 0.6f}});
  s.push_quad({.bounds = {30, 40, 260, 180}, .background = Rgba{0.09f, 0.09f, 0.1f, 0.98f},
               .corner_radii = Corners::all(16), .border_widths = Edges::all(1), .border_color = {0.25f, 0.25f, 0.27f, 1}});
  const TextRun title{.font = {"Onest", 400}, .color = {0.98f, 0.98f, 0.98f, 1}};
  m_text->shape_line("Квендархольм", 24, title).paint(s, {52, 84});
  TextRun sub = title;
  sub.color = {0.63f, 0.63f, 0.67f, 1};
  const TextLayout body = m_text->layout("Сервер онлайн · 42 игрока. Обновление проверено и готово к игре.", 13, sub,
                                         {.wrap_width = 216, .line_height = 18});
  body.paint(s, {52, 96});
  s.push_box_shadow({52, 160, 216, 40}, Corners::all(10), {.offset = {0, 4}, .blur_radius = 6, .color = {0.976f, 0.451f, 0.086f, 0.35f}});
  s.push_quad({.bounds = {52, 160, 216, 40},
               .background = from_css(135, {0.976f, 0.451f, 0.086f, 1}, {0.918f, 0.345f, 0.047f, 1}, 216, 40),
               .corner_radii = Corners::all(10)});
  TextRun button = title;
  button.color = {1, 1, 1, 1};
  const ShapedLine play = m_text->shape_line("Играть", 15, button);
  play.paint(s, {160 - play.width / 2, 185});
  Path arc;
  arc.move_to({160, 236}).arc_to({185, 261}, 25, ArcSize::Small, ArcSweep::Clockwise)
      .arc_to({160, 286}, 25, ArcSize::Small, ArcSweep::Clockwise)
      .line_to({160, 276}).arc_to({175, 261}, 15, ArcSize::Small, ArcSweep::CounterClockwise)
      .arc_to({160, 246}, 15, ArcSize::Small, ArcSweep::CounterClockwise).close();
  s.push_path({arc, FillRule::NonZero, {0.976f, 0.451f, 0.086f, 1}});
  const PixelImage img = render(s, 2.0f);
  ASSERT_EQ(img.width, 640);
  const auto path = std::filesystem::path(QH_GUI_SCREENSHOT_DIR) / "qh-gui-demo.png";
  ASSERT_TRUE(write_png(path, img).has_value());
  EXPECT_GT(std::filesystem::file_size(path), 1000u);
  EXPECT_GT(img.at(320, 360).r, 200);  // the button's orange at device pixels
}

TEST_F(GlPixelTest, BoxShadowNeverShowsThroughATranslucentBox) {
  // As CSS draws outer shadows: cut out inside the casting element's border box.
  Scene s;
  s.set_clear_color({1, 1, 1, 1});
  const Bounds card{100, 100, 120, 100};
  s.push_box_shadow(card, Corners::all(16), {.offset = {0, 8}, .blur_radius = 12, .color = {0, 0, 0, 0.8f}});
  s.push_quad({.bounds = card, .background = Rgba{1, 1, 1, 0.3f}, .corner_radii = Corners::all(16)});
  const PixelImage img = render(s);
  for (const auto& [x, y] : {std::pair{160, 150}, {110, 190}, {210, 190}, {160, 197}, {118, 118}}) {
    EXPECT_EQ(img.at(x, y).r, 255) << x << "," << y;
  }
  EXPECT_LT(img.at(160, 205).r, 160);  // below the box the shadow is dark
  EXPECT_LT(img.at(160, 201).r, 140);
  // Just outside a rounded corner of the box, the shadow still shows.
  EXPECT_LT(img.at(102, 202).r, 230);
}

TEST_F(GlPixelTest, RoundedClipsCutToTheRoundedShapeNestedToo) {
  Scene s;
  s.set_clear_color({0, 0, 0, 1});
  s.push_rounded_clip({{20, 20, 120, 120}, Corners::all(40)});
  s.push_quad({.bounds = {0, 0, 320, 320}, .background = Rgba{1, 0, 0, 1}});
  s.push_rounded_clip({{80, 30, 100, 100}, Corners::all(20)});
  s.push_quad({.bounds = {0, 0, 320, 320}, .background = Rgba{0, 1, 0, 1}});
  s.pop_clip();
  s.pop_clip();
  const PixelImage img = render(s);
  EXPECT_EQ(img.at(60, 100).r, 255);  // inside the outer clip only
  EXPECT_EQ(img.at(22, 22).r, 0);    // outside its rounded corner
  EXPECT_EQ(img.at(30, 80).r, 255);
  EXPECT_EQ(img.at(120, 80).g, 255);  // inside both
  EXPECT_EQ(img.at(120, 80).r, 0);
  EXPECT_EQ(img.at(82, 32).g, 0);     // the inner clip's own corner
  EXPECT_EQ(img.at(82, 32).r, 255);
  // Inside the inner box but beyond the outer box's rounded corner: nothing.
  EXPECT_EQ(img.at(135, 127).g, 0);
  EXPECT_EQ(img.at(135, 127).r, 0);
  EXPECT_EQ(img.at(150, 80).g, 0);  // beyond the outer box
  // The arc is anti-aliased like a rounded quad's.
  const float d = std::hypot(30.5f - 60, 30.5f - 60) - 40;
  EXPECT_NEAR(level(img.at(30, 30).r), std::clamp(0.5f - d, 0.0f, 1.0f), 0.2f);
}

TEST_F(GlPixelTest, CroppedImageKeepsItsRoundedCorners) {
  // Left half red, right half blue; a cover fit shows the middle half of it.
  std::vector<std::uint8_t> px(200 * 100 * 4);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      const auto i = static_cast<std::size_t>((y * 200 + x) * 4);
      px[i] = x < 100 ? 255 : 0;
      px[i + 2] = x < 100 ? 0 : 255;
      px[i + 3] = 255;
    }
  }
  const auto image = RenderImage::from_rgba(200, 100, px);
  Scene s;
  s.set_clear_color({0, 0, 0, 1});
  s.push_image({.bounds = {20, 20, 100, 100}, .image = image, .corner_radii = Corners::all(30),
                .source = {0.25f, 0, 0.5f, 1}});
  const PixelImage img = render(s);
  EXPECT_EQ(img.at(22, 22).r + img.at(22, 22).b, 0);     // rounded off
  EXPECT_EQ(img.at(117, 117).r + img.at(117, 117).b, 0);
  EXPECT_EQ(img.at(30, 70).r, 255);                     // the shown part: red, then blue
  EXPECT_EQ(img.at(65, 70).r, 255);
  EXPECT_EQ(img.at(75, 70).b, 255);
  EXPECT_EQ(img.at(110, 70).b, 255);
}

TEST_F(GlPixelTest, GroupOpacityCompositesOverlappingChildrenOnce) {
  Scene s;
  s.set_clear_color({0, 0, 0, 1});
  s.push_layer(0.5f);
  s.push_quad({.bounds = {20, 20, 100, 100}, .background = Rgba{1, 0, 0, 1}});
  s.push_quad({.bounds = {60, 60, 100, 100}, .background = Rgba{0, 1, 0, 1}, .corner_radii = Corners::all(10)});
  s.pop_layer();
  const PixelImage img = render(s);
  // The red beneath does not show through the green above it.
  EXPECT_EQ(img.at(90, 90).r, 0);
  EXPECT_NEAR(img.at(90, 90).g, 128, 2);
  EXPECT_NEAR(img.at(30, 30).r, 128, 2);
  EXPECT_NEAR(img.at(150, 150).g, 128, 2);
  EXPECT_EQ(img.at(200, 200).g, 0);
  // A layer composited at an odd offset copies its pixels exactly.
  Scene t;
  t.set_clear_color({0, 0, 0, 1});
  t.push_layer(0.999f);
  t.push_quad({.bounds = {33.3f, 41.7f, 10, 10}, .background = Rgba{1, 1, 1, 1}});
  t.push_quad({.bounds = {35, 45, 10, 10}, .background = Rgba{1, 1, 1, 1}});
  t.pop_layer();
  Scene u;
  u.set_clear_color({0, 0, 0, 1});
  u.push_quad({.bounds = {33.3f, 41.7f, 10, 10}, .background = Rgba{1, 1, 1, 0.999f}});
  u.push_quad({.bounds = {35, 45, 10, 10}, .background = Rgba{1, 1, 1, 0.999f}});
  const PixelImage ti = render(t, 1.5f);
  const PixelImage ui = render(u, 1.5f);
  for (int y = 55; y < 90; ++y)
    for (int x = 45; x < 75; ++x) EXPECT_NEAR(ti.at(x, y).r, ui.at(x, y).r, 2) << x << "," << y;
}

TEST_F(GlPixelTest, TransformedLayersMoveAndScaleAboutTheirOrigin) {
  Scene s;
  s.set_clear_color({0, 0, 0, 1});
  s.push_clip({0, 0, 250, 320});
  s.push_layer(1, Transform{.translate = {10, 0}, .scale = 2, .origin = {110, 110}});
  s.push_quad({.bounds = {100, 100, 20, 20}, .background = Rgba{1, 1, 1, 1}});
  s.push_quad({.bounds = {150, 100, 20, 20}, .background = Rgba{0, 1, 0, 1}});  // lands at 190..230
  s.push_quad({.bounds = {180, 100, 20, 20}, .background = Rgba{0, 0, 1, 1}});  // 250..290: clipped away
  s.pop_layer();
  s.pop_clip();
  const PixelImage img = render(s);
  EXPECT_EQ(img.at(100, 90).r, 255);  // 100..140 across, 90..130 down
  EXPECT_EQ(img.at(139, 129).r, 255);
  EXPECT_EQ(img.at(99, 100).r, 0);
  EXPECT_EQ(img.at(140, 100).r, 0);
  EXPECT_EQ(img.at(120, 89).r, 0);
  EXPECT_EQ(img.at(200, 100).g, 255);
  EXPECT_EQ(img.at(249, 100).b, 0);
  EXPECT_EQ(img.at(260, 100).b, 0);
  // Enlarged, the edge stays sharp (drawn at the final size, not stretched).
  EXPECT_EQ(img.at(100, 110).r, 255);
  EXPECT_EQ(img.at(99, 110).r, 0);
}

TEST_F(GlPixelTest, CssGradientsWithSeveralStopsMatchTheCssFormula) {
  const CssGradient three{90, {{{1, 0, 0, 1}, 0}, {{0, 1, 0, 1}, 0.3f}, {{0, 0, 1, 1}, 1}}};
  const CssGradient hard{135, {{{1, 1, 1, 1}, 0.2f}, {{1, 0.5f, 0, 1}, 0.5f}, {{0, 0, 0, 1}, 0.5f}, {{0, 0.5f, 1, 0.5f}, 0.9f}}};
  for (const CssGradient& g : {three, hard}) {
    const Bounds box{40, 60, 200, 100};
    Scene s;
    s.set_clear_color({0, 0, 0, 1});
    s.push_quad({.bounds = box, .background = g});
    const PixelImage img = render(s);
    for (int sy = 0; sy < 5; ++sy) {
      for (int sx = 0; sx < 9; ++sx) {
        const int px = static_cast<int>(box.x) + 5 + sx * 23;
        const int py = static_cast<int>(box.y) + 5 + sy * 22;
        const Rgba want = g.color_at(box, {static_cast<float>(px) + 0.5f, static_cast<float>(py) + 0.5f});
        const auto p = img.at(px, py);
        SCOPED_TRACE(testing::Message() << g.angle << " at " << px << "," << py);
        EXPECT_NEAR(level(p.r), want.r * want.a, 0.02f);
        EXPECT_NEAR(level(p.g), want.g * want.a, 0.02f);
        EXPECT_NEAR(level(p.b), want.b * want.a, 0.02f);
      }
    }
  }
}

TEST_F(GlPixelTest, GradientsAreDitheredSoTheyDontBand) {
  // Four levels across 256 px: undithered, each column is one level and the
  // columns between levels are off by up to half a level. Dithered, a
  // column's mean over many rows is the exact colour.
  const Rgba from{100 / 255.0f, 100 / 255.0f, 100 / 255.0f, 1}, to{104 / 255.0f, 104 / 255.0f, 104 / 255.0f, 1};
  for (const Background& bg : {Background{LinearGradient{90, {from, 0}, {to, 1}}},
                               Background{CssGradient{90, {{from, 0}, {to, 1}}}}}) {
    Scene s;
    s.push_quad({.bounds = {0, 0, 256, 64}, .background = bg});
    const PixelImage img = render(s);
    float worst = 0;
    int mixed = 0;
    for (int x = 0; x < 256; ++x) {
      float sum = 0;
      int lo = 255, hi = 0;
      for (int y = 0; y < 64; ++y) {
        sum += img.at(x, y).g;
        lo = std::min<int>(lo, img.at(x, y).g), hi = std::max<int>(hi, img.at(x, y).g);
      }
      const float want = 100 + 4 * (static_cast<float>(x) + 0.5f) / 256;
      worst = std::max(worst, std::fabs(sum / 64 - want));
      EXPECT_LE(hi - lo, 1) << x;
      if (hi != lo) ++mixed;
    }
    EXPECT_LT(worst, 0.3f);
    EXPECT_GT(mixed, 200);
  }
}

// A launcher-like piece: cards with pictures under rounded clips, text, a
// button with a shadow, a translucent group; `hover` lifts a card (colour and
// a shadow that appears) or the button (stronger shadow).
Scene hover_scene(TextSystem& text, int hover) {
  Scene s;
  s.set_clear_color({0.06f, 0.06f, 0.07f, 1});
  s.push_quad({.bounds = {0, 0, 320, 40}, .background = Rgba{0.09f, 0.09f, 0.11f, 1}});
  const TextRun label{.font = {"Onest", 400}, .color = {0.97f, 0.97f, 0.98f, 1}};
  text.shape_line("Квендархольм", 16, label).paint(s, {12, 26});
  for (int i = 0; i < 2; ++i) {
    const Bounds card{12.0f + static_cast<float>(i) * 152, 52, 144, 150};
    const bool lifted = hover == i;
    if (lifted) s.push_box_shadow(card, Corners::all(12), {.offset = {0, 6}, .blur_radius = 8, .color = {0, 0, 0, 0.45f}});
    s.push_quad({.bounds = card, .background = lifted ? Rgba{0.18f, 0.18f, 0.22f, 1} : Rgba{0.13f, 0.13f, 0.16f, 1},
                 .corner_radii = Corners::all(12)});
    s.push_rounded_clip({card, Corners::all(12)});
    s.push_quad({.bounds = {card.x, card.y, card.width, 60},
                 .background = LinearGradient{135, {{0.25f, 0.2f, 0.35f, 1}, 0}, {{0.1f, 0.12f, 0.2f, 1}, 1}}});
    text.shape_line("Обновление " + std::to_string(i + 1), 13, label).paint(s, {card.x + 10, card.y + 82});
    s.pop_clip();
  }
  // A translucent group of two overlapping boxes: drawn through a layer.
  s.push_layer(0.6f);
  s.push_quad({.bounds = {20, 220, 60, 40}, .background = Rgba{0.2f, 0.6f, 0.9f, 1}});
  s.push_quad({.bounds = {50, 235, 60, 40}, .background = Rgba{0.9f, 0.3f, 0.3f, 1}});
  s.pop_layer();
  const Bounds button{180, 250, 120, 44};
  s.push_box_shadow(button, Corners::all(12),
                    {.offset = {0, hover == 2 ? 6.0f : 4.0f}, .blur_radius = hover == 2 ? 9.0f : 6.0f,
                     .color = {0.976f, 0.451f, 0.086f, hover == 2 ? 0.55f : 0.35f}});
  s.push_quad({.bounds = button, .background = hover == 2 ? Rgba{1, 0.55f, 0.2f, 1} : Rgba{0.976f, 0.451f, 0.086f, 1},
               .corner_radii = Corners::all(12)});
  text.shape_line("Играть", 15, label).paint(s, {218, 277});
  return s;
}

TEST_F(GlPixelTest, DrawingOnlyTheChangesEqualsAWholeFrame) {
  bind_own_framebuffer();
  const std::vector<DeviceRect> whole{{0, 0, kSize, kSize}};
  EXPECT_EQ(m_renderer->draw_changes(hover_scene(*m_text, -1), {kSize, kSize}, 1), whole);
  // Hover onto a card, from it to the button, off everything, onto the other
  // card; then a frame that changes nothing.
  int before = -1;
  for (const int hover : {0, 2, -1, 1, 1}) {
    SCOPED_TRACE(hover);
    const Scene scene = hover_scene(*m_text, hover);
    const std::vector<DeviceRect> drawn = m_renderer->draw_changes(scene, {kSize, kSize}, 1);
    EXPECT_NE(drawn, whole);
    EXPECT_EQ(!drawn.empty(), hover != before);
    before = hover;
    EXPECT_EQ(difference_from_whole(scene, 0, "changes"), 0);
  }
  // The last frame drawn with nothing changed draws nothing; a new size draws all.
  EXPECT_TRUE(m_renderer->draw_changes(hover_scene(*m_text, 1), {kSize, kSize}, 1).empty());
  EXPECT_EQ(m_renderer->draw_changes(hover_scene(*m_text, 1), {kSize / 2, kSize / 2}, 1),
            (std::vector<DeviceRect>{{0, 0, kSize / 2, kSize / 2}}));
  m_renderer->forget_last_frame();
  EXPECT_EQ(m_renderer->draw_changes(hover_scene(*m_text, 1), {kSize, kSize}, 1), whole);
}

// Large groups (a translucent one, one moved by a fractional offset and
// enlarged, a rounded clip that needs a mask), each with a group inside,
// under small pieces that move with `step` over them.
Scene layered_scene(TextSystem& text, int step) {
  Scene s;
  s.set_clear_color({0.06f, 0.06f, 0.07f, 1});
  const TextRun label{.font = {"Onest", 400}, .color = {0.97f, 0.97f, 0.98f, 1}};
  const auto fill = [&](float x, float y) {
    for (int i = 0; i < 4; ++i) {
      s.push_quad({.bounds = {x + static_cast<float>(i) * 31.5f, y, 40, 40},
                   .background = LinearGradient{135, {{0.25f, 0.2f, 0.35f, 1}, 0}, {{0.1f, 0.12f, 0.2f, 1}, 1}},
                   .corner_radii = Corners::all(6)});
    }
    text.shape_line("Квендархольм", 14, label).paint(s, {x + 4, y + 60});
    // A group inside the group.
    s.push_layer(0.5f);
    s.push_quad({.bounds = {x + 20, y + 25, 60, 30}, .background = Rgba{0.2f, 0.6f, 0.9f, 1}});
    s.push_quad({.bounds = {x + 50, y + 35, 60, 30}, .background = Rgba{0.9f, 0.3f, 0.3f, 1}});
    s.pop_layer();
  };
  s.push_layer(0.7f);
  fill(10, 10);
  s.pop_layer();
  s.push_layer(1, Transform{.translate = {3.5f, 2.25f}, .scale = 1.25f, .origin = {200, 120}});
  fill(170, 100);
  s.pop_layer();
  s.push_rounded_clip({{8, 200, 300, 110}, Corners::all(24)});
  s.push_quad({.bounds = {0, 195, 320, 120}, .background = Rgba{0.2f, 0.3f, 0.5f, 1}});
  fill(10, 210);
  s.pop_clip();
  for (const float y : {40.0f, 120.0f, 225.0f}) {
    s.push_quad({.bounds = {12 + static_cast<float>(step) * 23.25f, y, 9, 9},
                 .background = Rgba{0.9f, 0.5f, 0.2f, 0.8f},
                 .corner_radii = Corners::all(3)});
  }
  return s;
}

TEST_F(GlPixelTest, GroupsPartlyRedrawnDrawAsAWholeFrame) {
  bind_own_framebuffer();
  const std::vector<DeviceRect> whole{{0, 0, kSize, kSize}};
  EXPECT_EQ(m_renderer->draw_changes(layered_scene(*m_text, 0), {kSize, kSize}, 1), whole);
  for (const int step : {1, 2, 3, 5}) {
    SCOPED_TRACE(step);
    const Scene scene = layered_scene(*m_text, step);
    EXPECT_NE(m_renderer->draw_changes(scene, {kSize, kSize}, 1), whole);
    // Within a level or two: gradients are dithered by their pixel's place
    // on the target drawn, a group's layer or the frame.
    EXPECT_LE(difference_from_whole(scene, 2, "groups"), 2);
  }
}

TEST_F(GlPixelTest, APartRedrawnInsideARoundedClipKeepsItsCorners) {
  bind_own_framebuffer();
  // Content that reaches into the clip's corners (a masked group), and a
  // small translucent piece above it: moved inside the clip, away from the
  // corners, then into the top-left corner, outside its arc.
  const auto scene = [](Point at) {
    Scene s;
    s.set_clear_color({1, 1, 1, 1});
    s.push_rounded_clip({{40, 40, 200, 160}, Corners::all(24)});
    s.push_quad({.bounds = {0, 0, kSize, kSize}, .background = Rgba{0.2f, 0.3f, 0.5f, 1}});
    s.pop_clip();
    s.push_quad({.bounds = {at.x, at.y, 6, 6}, .background = Rgba{0.9f, 0.5f, 0.2f, 0.5f}});
    return s;
  };
  const std::vector<DeviceRect> whole{{0, 0, kSize, kSize}};
  EXPECT_EQ(m_renderer->draw_changes(scene({120, 120}), {kSize, kSize}, 1), whole);
  for (const Point at : {Point{130, 120}, Point{46, 46}, Point{140, 150}}) {
    SCOPED_TRACE(testing::Message() << at.x << "," << at.y);
    const Scene s = scene(at);
    EXPECT_NE(m_renderer->draw_changes(s, {kSize, kSize}, 1), whole);
    EXPECT_LE(difference_from_whole(s, 2, "corner"), 2);
  }
}

// hover_scene over a backdrop that moves: a still ground, a glow and flakes
// at time `t`, marked as the backdrop; a translucent shade lies above it,
// over the whole scene, or over its left part with only the content's top
// bar and button (parts of the backdrop then lie bare). A small dot at the
// top pulses with `pulse` (none at 0).
Scene moving_backdrop_scene(TextSystem& text, int t, int hover, bool whole_shade = true, int pulse = 0) {
  Scene s = hover_scene(text, hover);
  const std::vector<Primitive> content = s.primitives();
  Scene out;
  out.set_clear_color(s.clear_color());
  out.push_quad({.bounds = {0, 0, kSize, kSize},
                 .background = LinearGradient{160, {{0.05f, 0.06f, 0.1f, 1}, 0}, {{0.1f, 0.05f, 0.08f, 1}, 1}}});
  const float x = 40.0f + 7.5f * static_cast<float>(t);
  out.push_quad({.bounds = {x, 60, 200, 200},
                 .background = Rgba{0.3f, 0.45f, 0.9f, 0.35f},
                 .corner_radii = Corners::all(100)});
  for (int i = 0; i < 12; ++i) {
    const Bounds flake{static_cast<float>(i * 26 + 5), static_cast<float>((i * 37 + t * 9) % kSize), 5, 5};
    out.push_box_shadow(flake, Corners::all(2.5f), {.blur_radius = 3, .color = {0.68f, 0.85f, 0.9f, 0.7f}});
    out.push_quad({.bounds = flake, .background = Rgba{1, 1, 1, 0.8f}, .corner_radii = Corners::all(2.5f)});
  }
  out.mark_backdrop_end();
  out.push_quad({.bounds = {0, 0, whole_shade ? kSize : kSize * 0.6f, kSize}, .background = Rgba{0, 0, 0, 0.25f}});
  const auto kept = [&](float y) { return whole_shade || y < 45 || y > 240; };
  for (const Primitive& p : content) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, GlyphRun>) {
            if (!kept(v.origin.y)) return;
          } else if constexpr (std::is_same_v<T, Quad> || std::is_same_v<T, Shadow>) {
            if (!kept(v.bounds.y)) return;
          }
          if constexpr (std::is_same_v<T, Quad>) out.push_quad(v);
          else if constexpr (std::is_same_v<T, Shadow>) out.push_shadow(v);
          else if constexpr (std::is_same_v<T, GlyphRun>) out.push_glyph_run(v);
        },
        p);
  }
  if (pulse > 0) {
    const float r = 3.0f + static_cast<float>(pulse);
    out.push_quad({.bounds = {150 - r, 20 - r, 2 * r, 2 * r},
                   .background = Rgba{0.98f, 0.6f, 0.2f, 0.2f * static_cast<float>(pulse)},
                   .corner_radii = Corners::all(r)});
  }
  return out;
}

TEST_F(GlPixelTest, ContentKeptAboveAMovingBackdropDrawsAsAWholeFrame) {
  bind_own_framebuffer();
  // The backdrop moves every frame; the content above it stays, changes under
  // the pointer, stays again; a small dot pulses over it (drawn on the frame
  // over the kept content); then the backdrop stops while the content changes.
  // Before some frames the renderer settles (lets go of what it kept), and
  // that frame makes it again.
  struct Frame {
    int t;
    int hover;
    bool settle = false;
    int pulse = 0;
  };
  // At scale 1, and at 1.5 on as many device pixels (the parts then fall
  // between logical points).
  for (const auto& [whole_shade, scale] : {std::pair{true, 1.0f}, {false, 1.0f}, {true, 1.5f}}) {
    m_renderer->forget_last_frame();
    for (const Frame f : {Frame{0, -1}, {1, -1}, {2, -1, true}, {3, 0}, {4, 0}, {5, 2, true}, {6, -1}, {7, -1},
                          {8, -1, false, 1}, {9, -1, false, 3}, {10, -1}, {11, -1, false, 2}, {12, -1, false, 2},
                          {12, 1, true}, {13, 1}}) {
      SCOPED_TRACE(testing::Message() << "t " << f.t << ", hover " << f.hover << ", whole shade " << whole_shade
                                      << ", pulse " << f.pulse << ", scale " << scale
                                      << (f.settle ? ", settled before" : ""));
      if (f.settle) m_renderer->settle();
      const Scene scene = moving_backdrop_scene(*m_text, f.t, f.hover, whole_shade, f.pulse);
      (void)m_renderer->draw_changes(scene, {kSize / scale, kSize / scale}, scale);
      // Composited as a group, the content blends to within rounding of
      // drawing it piece by piece.
      EXPECT_LE(difference_from_whole(scene, 2, "kept", scale), 2);
    }
  }
}

TEST_F(GlPixelTest, QuadsRoundedIntoAClipsCornersDrawAsTheMaskedLayerDoes) {
  // A card's picture ends at the card's top corners: the clip rounds it
  // without a layer. A dot of a path in the bottom corner keeps the layer in
  // the second scene; the picture must look the same in both.
  const auto scene = [](bool layer) {
    Scene s;
    s.set_clear_color({1, 1, 1, 1});
    s.push_rounded_clip({{40, 40, 200, 160}, Corners::all(24)});
    s.push_quad({.bounds = {40, 40, 200, 90},
                 .background = LinearGradient{135, {{0.25f, 0.2f, 0.35f, 1}, 0}, {{0.9f, 0.5f, 0.1f, 1}, 1}}});
    if (layer) {
      Path dot;
      dot.move_to({44, 190}).line_to({46, 190}).line_to({46, 192}).close();
      s.push_path({dot, FillRule::NonZero, {0, 0, 0, 0}});
    }
    s.pop_clip();
    return s;
  };
  const Scene plain = scene(false);
  EXPECT_TRUE(plain.all<LayerBegin>().empty());
  EXPECT_EQ(scene(true).all<LayerBegin>().size(), 1u);
  const PixelImage a = render(plain);
  const PixelImage b = render(scene(true));
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
  EXPECT_LE(worst, 2);
  EXPECT_EQ(a.at(42, 42).r, 255);  // rounded off
  EXPECT_LT(a.at(60, 60).r, 200);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui
