// The GL renderer: programs, batches of quads in scene order, the glyph
// atlas, the image texture cache, cached shadow masks, path masks and
// framebuffer read-back.
#include "qh_gui/gl_renderer.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <unordered_map>

#include "path_raster.hpp"
#include "shadow_mask.hpp"
#include "shaders.hpp"

namespace qh_gui {

namespace detail {

namespace {

constexpr int kAtlasSize = 1024;
constexpr std::size_t kMaxAtlasPages = 6;
constexpr std::array<float, 4> kNoClip{-1e9f, -1e9f, 2e9f, 2e9f};

using Vec4 = std::array<float, 4>;

Vec4 vec(const Bounds& b) { return {b.x, b.y, b.width, b.height}; }
Vec4 vec(const Rgba& c) { return {c.r, c.g, c.b, c.a}; }
Vec4 vec(const Corners& c) { return {c.top_left, c.top_right, c.bottom_right, c.bottom_left}; }
Vec4 clip_vec(const std::optional<Bounds>& c) { return c ? vec(*c) : kNoClip; }

std::expected<GLuint, std::string> compile(GLenum kind, const char* body, const char* defines) {
  const GLuint s = glCreateShader(kind);
  const char* stage = kind == GL_VERTEX_SHADER ? "#define VERTEX 1\n" : "";
  const char* parts[] = {"#version 330 core\n", stage, defines, shaders::kCommon, body};
  glShaderSource(s, 5, parts, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (ok == 0) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    glDeleteShader(s);
    return std::unexpected(std::string("shader compile: ") + log);
  }
  return s;
}

// A program with its vertex array: every primitive is a quad of four vertices
// that all carry the primitive's attributes (`vec4s` of them); the vertex
// shader finds its corner from gl_VertexID. Plain indexed triangles, not
// instancing: llvmpipe runs its whole vertex pipeline once per instance, which
// costs far more than the repeated attributes.
struct Program {
  GLuint id = 0;
  GLuint vao = 0;
  GLuint vertices = 0;
  GLint viewport = -1;
  GLint scale = -1;
  int vec4s = 0;
};

std::expected<Program, std::string> make_program(const char* vs, const char* fs, int vec4s, GLuint quad_indices,
                                                const char* defines = "") {
  auto v = compile(GL_VERTEX_SHADER, vs, defines);
  if (!v) return std::unexpected(v.error());
  auto f = compile(GL_FRAGMENT_SHADER, fs, defines);
  if (!f) {
    glDeleteShader(*v);
    return std::unexpected(f.error());
  }
  Program p;
  p.id = glCreateProgram();
  glAttachShader(p.id, *v);
  glAttachShader(p.id, *f);
  glLinkProgram(p.id);
  glDeleteShader(*v);
  glDeleteShader(*f);
  GLint ok = 0;
  glGetProgramiv(p.id, GL_LINK_STATUS, &ok);
  if (ok == 0) {
    char log[2048] = {};
    glGetProgramInfoLog(p.id, sizeof log, nullptr, log);
    glDeleteProgram(p.id);
    return std::unexpected(std::string("program link: ") + log);
  }
  p.viewport = glGetUniformLocation(p.id, "u_viewport");
  p.scale = glGetUniformLocation(p.id, "u_scale");
  p.vec4s = vec4s;
  glGenVertexArrays(1, &p.vao);
  glGenBuffers(1, &p.vertices);
  glBindVertexArray(p.vao);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quad_indices);
  glBindBuffer(GL_ARRAY_BUFFER, p.vertices);
  const auto stride = static_cast<GLsizei>(vec4s * 16);
  for (int i = 0; i < vec4s; ++i) {
    const auto loc = static_cast<GLuint>(i + 1);
    glEnableVertexAttribArray(loc);
    glVertexAttribPointer(loc, 4, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(static_cast<std::uintptr_t>(i) * 16));
  }
  glBindVertexArray(0);
  return p;
}

void destroy(Program& p) {
  if (p.id != 0) glDeleteProgram(p.id);
  if (p.vao != 0) glDeleteVertexArrays(1, &p.vao);
  if (p.vertices != 0) glDeleteBuffers(1, &p.vertices);
  p = {};
}

GLuint make_texture(int w, int h, bool alpha, const std::uint8_t* pixels, bool mipmaps) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, alpha ? GL_R8 : GL_RGBA8, w, h, 0, alpha ? GL_RED : GL_RGBA, GL_UNSIGNED_BYTE,
               pixels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (mipmaps) {
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  } else {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  }
  return t;
}

// One texture of glyphs packed on shelves.
struct AtlasPage {
  GLuint texture = 0;
  bool alpha = true;
  int shelf_x = 0;
  int shelf_y = 0;
  int shelf_h = 0;
  // Top-left of a free w × h cell, none when the page is full.
  std::optional<std::pair<int, int>> place(int w, int h) {
    if (w > kAtlasSize || h > kAtlasSize) return std::nullopt;
    if (shelf_x + w > kAtlasSize) {
      shelf_y += shelf_h + 1;
      shelf_x = 0;
      shelf_h = 0;
    }
    if (shelf_y + h > kAtlasSize) return std::nullopt;
    const std::pair<int, int> at{shelf_x, shelf_y};
    shelf_x += w + 1;
    shelf_h = std::max(shelf_h, h);
    return at;
  }
};

struct AtlasEntry {
  std::size_t page = 0;
  int left = 0, top = 0, width = 0, height = 0;
  Vec4 uv{};
  bool empty = true;
  bool color = false;
};

struct ShadowKey {
  std::array<int, 7> q{};  // width, height, four radii (half device pixels), sigma (quarter pixels)
  friend auto operator<=>(const ShadowKey&, const ShadowKey&) = default;
};

struct CachedShadow {
  GLuint texture = 0;
  float step = 1;
  float margin = 0;
  int width = 0;
  int height = 0;
  std::uint64_t last_frame = 0;
};

struct CachedTexture {
  GLuint texture = 0;
  std::weak_ptr<const RenderImage> image;
  std::uint64_t last_frame = 0;
};

}  // namespace

class GlState {
 public:
  std::shared_ptr<GlyphRasterizer> glyphs;
  GLuint quad_indices = 0;  // 0 1 2, 2 1 3 for each quad's four vertices
  GLsizei quad_index_capacity = 0;  // quads
  Program quad, sprite, rounded_sprite;
  GLint sprite_texture = -1;
  GLint rounded_sprite_texture = -1;
  std::vector<AtlasPage> pages;
  std::map<GlyphKey, AtlasEntry> glyph_cache;
  std::unordered_map<std::uint64_t, CachedTexture> textures;
  std::map<ShadowKey, CachedShadow> shadow_masks;
  std::uint64_t frame = 0;

  // The batch being gathered.
  enum class Kind { None, Quad, Sprite, RoundedSprite };
  Kind kind = Kind::None;
  GLuint texture = 0;
  std::vector<float> data;
  std::vector<GLuint> frame_textures;  // path masks, deleted after the frame
  float unflushed_area = 0;            // of the primitives drawn since the last flush
  Size viewport{};
  float scale = 1;

  ~GlState() {
    destroy(quad);
    destroy(sprite);
    destroy(rounded_sprite);
    if (quad_indices != 0) glDeleteBuffers(1, &quad_indices);
    for (AtlasPage& p : pages) glDeleteTextures(1, &p.texture);
    for (auto& [id, t] : textures) glDeleteTextures(1, &t.texture);
    for (auto& [key, m] : shadow_masks) glDeleteTextures(1, &m.texture);
  }

  void flush() {
    if (kind == Kind::None || data.empty()) {
      data.clear();
      return;
    }
    Program& p = kind == Kind::Quad ? quad : kind == Kind::Sprite ? sprite : rounded_sprite;
    glUseProgram(p.id);
    glUniform2f(p.viewport, viewport.width, viewport.height);
    glUniform1f(p.scale, scale);
    if (kind != Kind::Quad) {
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, texture);
      glUniform1i(kind == Kind::Sprite ? sprite_texture : rounded_sprite_texture, 0);
    }
    glBindVertexArray(p.vao);
    const auto count = static_cast<GLsizei>(data.size() / static_cast<std::size_t>(p.vec4s * 16));
    if (count > quad_index_capacity) {
      quad_index_capacity = std::max(count, std::max(quad_index_capacity * 2, GLsizei{1024}));
      std::vector<std::uint32_t> indices;
      indices.reserve(static_cast<std::size_t>(quad_index_capacity) * 6);
      for (std::uint32_t q = 0; q < static_cast<std::uint32_t>(quad_index_capacity); ++q) {
        for (const std::uint32_t corner : {0u, 1u, 2u, 2u, 1u, 3u}) indices.push_back(q * 4 + corner);
      }
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)),
                   indices.data(), GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, p.vertices);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_STREAM_DRAW);
    glDrawElements(GL_TRIANGLES, count * 6, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    data.clear();
    // llvmpipe rasterises only once the commands are flushed, and its threads
    // wait while this one shades vertices and bins triangles. After about a
    // viewport's worth of pixels, flush so that they start on those while the
    // rest of the frame is gathered.
    if (unflushed_area >= viewport.width * viewport.height) {
      glFlush();
      unflushed_area = 0;
    }
  }

  void begin(Kind k, GLuint tex = 0) {
    if (k != kind || (k != Kind::Quad && tex != texture)) {
      flush();
      kind = k;
      texture = tex;
    }
  }

  // The primitive's attributes, once for each of its four vertices; the first
  // part is its bounds.
  void put(std::initializer_list<Vec4> parts) {
    unflushed_area += (*parts.begin())[2] * (*parts.begin())[3];
    const std::size_t start = data.size();
    for (const Vec4& v : parts) data.insert(data.end(), v.begin(), v.end());
    const std::size_t n = data.size() - start;
    data.resize(start + 4 * n);
    for (std::size_t corner = 1; corner < 4; ++corner) {
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(start), n,
                  data.begin() + static_cast<std::ptrdiff_t>(start + corner * n));
    }
  }

  void add_quad(const Quad& q) {
    if (q.bounds.width <= 0 || q.bounds.height <= 0) return;
    begin(Kind::Quad);
    Vec4 c0{}, c1{}, grad{0, 0, 1, 0};
    if (const auto* solid = std::get_if<Rgba>(&q.background)) {
      c0 = c1 = vec(*solid);
    } else {
      const auto& g = std::get<LinearGradient>(q.background);
      c0 = vec(g.from.color);
      c1 = vec(g.to.color);
      grad = {g.angle, g.from.position, g.to.position, 1};
    }
    const Edges& b = q.border_widths;
    const bool bordered = b.top > 0 || b.right > 0 || b.bottom > 0 || b.left > 0;
    put({vec(q.bounds), clip_vec(q.clip), vec(q.corner_radii.clamped_to(q.bounds.size())),
         {std::max(0.0f, b.top), std::max(0.0f, b.right), std::max(0.0f, b.bottom), std::max(0.0f, b.left)}, c0, c1,
         bordered ? vec(q.border_color) : Vec4{0, 0, 0, 0}, grad});
  }

  void add_shadow(const Shadow& s) {
    if (s.bounds.width <= 0 || s.bounds.height <= 0 || s.color.a <= 0) return;
    const Corners radii = s.corner_radii.clamped_to(s.bounds.size());
    if (s.blur_radius * scale < 0.5f) {
      // Hardly blurred: the shape itself.
      add_quad(Quad{.bounds = s.bounds, .background = s.color, .corner_radii = radii, .clip = s.clip});
      return;
    }
    // Blurred: a cached mask of the quantised shape, centred on the shadow.
    const auto q = [this](float v, float per_px) { return static_cast<int>(std::lround(v * scale * per_px)); };
    const ShadowKey key{{q(s.bounds.width, 2), q(s.bounds.height, 2), q(radii.top_left, 2), q(radii.top_right, 2),
                         q(radii.bottom_right, 2), q(radii.bottom_left, 2), q(s.blur_radius, 4)}};
    auto it = shadow_masks.find(key);
    if (it == shadow_masks.end()) {
      ShadowShape shape;
      shape.width = static_cast<float>(key.q[0]) / 2;
      shape.height = static_cast<float>(key.q[1]) / 2;
      for (int i = 0; i < 4; ++i) shape.radii[i] = static_cast<float>(key.q[static_cast<std::size_t>(2 + i)]) / 2;
      shape.sigma = static_cast<float>(key.q[6]) / 4;
      const ShadowMask mask = make_shadow_mask(shape);
      if (mask.width <= 0 || mask.height <= 0) return;
      flush();
      CachedShadow c;
      c.texture = make_texture(mask.width, mask.height, true, mask.pixels.data(), false);
      c.step = mask.step;
      c.margin = mask.margin;
      c.width = mask.width;
      c.height = mask.height;
      it = shadow_masks.emplace(key, c).first;
    }
    CachedShadow& c = it->second;
    c.last_frame = frame;
    const float w = static_cast<float>(c.width) * c.step / scale;
    const float h = static_cast<float>(c.height) * c.step / scale;
    const float left = s.bounds.x + s.bounds.width / 2 - (static_cast<float>(key.q[0]) / 4 + c.margin) / scale;
    const float top = s.bounds.y + s.bounds.height / 2 - (static_cast<float>(key.q[1]) / 4 + c.margin) / scale;
    add_sprite(c.texture, {left, top, w, h}, {0, 0, 1, 1}, vec(s.color), s.clip, {}, 0, 0);
  }

  void add_sprite(GLuint tex, const Bounds& b, Vec4 uv, Vec4 color, const std::optional<Bounds>& clip,
                  const Corners& radii, float mode, float rotation) {
    const Corners r = radii.clamped_to(b.size());
    const bool rounded = r.top_left > 0 || r.top_right > 0 || r.bottom_right > 0 || r.bottom_left > 0;
    begin(rounded ? Kind::RoundedSprite : Kind::Sprite, tex);
    put({vec(b), uv, color, clip_vec(clip), vec(r), {mode, rotation, 0, 0}});
  }

  GLuint texture_for(const std::shared_ptr<const RenderImage>& image) {
    auto it = textures.find(image->id());
    if (it == textures.end()) {
      const bool alpha = image->format() == RenderImage::Format::Alpha8;
      CachedTexture t;
      t.texture = make_texture(image->width(), image->height(), alpha, image->pixels().data(), true);
      t.image = image;
      it = textures.emplace(image->id(), t).first;
    }
    it->second.last_frame = frame;
    return it->second.texture;
  }

  const AtlasEntry* glyph(const GlyphKey& key) {
    if (auto it = glyph_cache.find(key); it != glyph_cache.end()) return &it->second;
    AtlasEntry e;
    if (auto bm = glyphs->rasterize(key); bm && bm->width > 0 && bm->height > 0) {
      const bool alpha = bm->format == RenderImage::Format::Alpha8;
      std::optional<std::pair<int, int>> at;
      std::size_t page = 0;
      for (std::size_t i = 0; i < pages.size() && !at; ++i) {
        if (pages[i].alpha != alpha) continue;
        at = pages[i].place(bm->width, bm->height);
        page = i;
      }
      if (!at) {
        // A new page when the others are full.
        flush();
        AtlasPage p;
        p.alpha = alpha;
        p.texture = make_texture(kAtlasSize, kAtlasSize, alpha, nullptr, false);
        pages.push_back(p);
        page = pages.size() - 1;
        at = pages.back().place(bm->width, bm->height);
      }
      if (at) {
        glBindTexture(GL_TEXTURE_2D, pages[page].texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, at->first, at->second, bm->width, bm->height, alpha ? GL_RED : GL_RGBA,
                        GL_UNSIGNED_BYTE, bm->pixels.data());
        constexpr float k = 1.0f / kAtlasSize;
        e = AtlasEntry{page,
                       bm->left,
                       bm->top,
                       bm->width,
                       bm->height,
                       {static_cast<float>(at->first) * k, static_cast<float>(at->second) * k,
                        static_cast<float>(at->first + bm->width) * k, static_cast<float>(at->second + bm->height) * k},
                       false,
                       !alpha};
      }
    }
    return &glyph_cache.emplace(key, e).first->second;
  }

  void add_glyph_run(const GlyphRun& run) {
    if (!glyphs) return;
    const auto size_q = static_cast<std::uint32_t>(std::lround(run.font_size * scale * 4));
    for (const PositionedGlyph& g : run.glyphs) {
      const float ox = (run.origin.x + g.position.x) * scale;
      const float oy = (run.origin.y + g.position.y) * scale;
      const float ix = std::floor(ox);
      auto sub = static_cast<std::uint8_t>(std::clamp(static_cast<int>((ox - ix) * 4), 0, 3));
      GlyphKey key{run.font, g.glyph_id, size_q, sub};
      const AtlasEntry* e = glyph(key);
      if (e->color) {
        key.subpixel_x = 0;
        e = glyph(key);
      }
      if (e->empty) continue;
      const float iy = std::round(oy);
      const Bounds dest{(ix + static_cast<float>(e->left)) / scale, (iy - static_cast<float>(e->top)) / scale,
                        static_cast<float>(e->width) / scale, static_cast<float>(e->height) / scale};
      const Vec4 color = e->color ? Vec4{1, 1, 1, run.color.a} : vec(run.color);
      add_sprite(pages[e->page].texture, dest, e->uv, color, run.clip, {}, e->color ? 1.0f : 0.0f, 0);
    }
  }

  void add_path(const PathFill& p) {
    std::vector<std::vector<Point>> contours = p.path.flatten(0.2f / scale);
    for (auto& c : contours)
      for (Point& pt : c) pt = {pt.x * scale, pt.y * scale};
    Bounds limit{0, 0, viewport.width * scale, viewport.height * scale};
    if (p.clip) {
      const Bounds c{p.clip->x * scale, p.clip->y * scale, p.clip->width * scale, p.clip->height * scale};
      const float x0 = std::max(limit.x, c.x), y0 = std::max(limit.y, c.y);
      limit = {x0, y0, std::min(limit.x + limit.width, c.x + c.width) - x0,
               std::min(limit.y + limit.height, c.y + c.height) - y0};
    }
    CoverageMask mask = rasterize_path(contours, p.rule, limit);
    if (mask.width <= 0 || mask.height <= 0) return;
    flush();
    const GLuint tex = make_texture(mask.width, mask.height, true, mask.pixels.data(), false);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    frame_textures.push_back(tex);
    const Bounds dest{static_cast<float>(mask.x) / scale, static_cast<float>(mask.y) / scale,
                      static_cast<float>(mask.width) / scale, static_cast<float>(mask.height) / scale};
    add_sprite(tex, dest, {0, 0, 1, 1}, vec(p.color), p.clip, {}, 0, 0);
  }

  void draw(const Scene& scene, Size vp, float s) {
    ++frame;
    if (pages.size() > kMaxAtlasPages) {
      // Too many sizes and faces over time: start the atlas afresh.
      for (AtlasPage& p : pages) glDeleteTextures(1, &p.texture);
      pages.clear();
      glyph_cache.clear();
    }
    viewport = vp;
    scale = s > 0 ? s : 1;
    const auto dw = static_cast<GLsizei>(std::lround(vp.width * scale));
    const auto dh = static_cast<GLsizei>(std::lround(vp.height * scale));
    glViewport(0, 0, dw, dh);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    const Rgba bg = scene.clear_color();
    glClearColor(bg.r * bg.a, bg.g * bg.a, bg.b * bg.a, bg.a);
    glClear(GL_COLOR_BUFFER_BIT);
    kind = Kind::None;
    unflushed_area = 0;
    for (const Primitive& prim : scene.primitives()) {
      std::visit(
          [this](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, Quad>) {
              add_quad(p);
            } else if constexpr (std::is_same_v<T, Shadow>) {
              add_shadow(p);
            } else if constexpr (std::is_same_v<T, PathFill>) {
              add_path(p);
            } else if constexpr (std::is_same_v<T, GlyphRun>) {
              add_glyph_run(p);
            } else if constexpr (std::is_same_v<T, ImageSprite>) {
              if (p.image->width() <= 0 || p.image->height() <= 0) return;
              const bool alpha = p.image->format() == RenderImage::Format::Alpha8;
              add_sprite(texture_for(p.image), p.bounds, {0, 0, 1, 1},
                         alpha ? Vec4{1, 1, 1, p.opacity} : Vec4{1, 1, 1, p.opacity}, p.clip, p.corner_radii,
                         alpha ? 0.0f : 1.0f, 0);
            } else if constexpr (std::is_same_v<T, MonochromeSprite>) {
              if (p.mask->width() <= 0 || p.mask->height() <= 0) return;
              const float mode = p.mask->format() == RenderImage::Format::Alpha8 ? 0.0f : 1.0f;
              add_sprite(texture_for(p.mask), p.bounds, {0, 0, 1, 1}, vec(p.tint), p.clip, {}, mode,
                         p.rotation * std::numbers::pi_v<float> / 180.0f);
            }
          },
          prim);
    }
    flush();
    kind = Kind::None;
    glUseProgram(0);
    for (GLuint t : frame_textures) glDeleteTextures(1, &t);
    frame_textures.clear();
    for (auto it = shadow_masks.begin(); it != shadow_masks.end();) {
      if (frame - it->second.last_frame > 120 || (shadow_masks.size() > 512 && it->second.last_frame != frame)) {
        glDeleteTextures(1, &it->second.texture);
        it = shadow_masks.erase(it);
      } else {
        ++it;
      }
    }
    // Textures of images gone or unused for a while.
    for (auto it = textures.begin(); it != textures.end();) {
      if (it->second.image.expired() || frame - it->second.last_frame > 120) {
        glDeleteTextures(1, &it->second.texture);
        it = textures.erase(it);
      } else {
        ++it;
      }
    }
  }
};

}  // namespace detail

GlRenderer::GlRenderer(std::unique_ptr<detail::GlState> state) : m_state(std::move(state)) {}
GlRenderer::~GlRenderer() = default;

std::expected<std::unique_ptr<GlRenderer>, std::string> GlRenderer::create(std::shared_ptr<GlyphRasterizer> glyphs) {
  if (epoxy_gl_version() < 33 || epoxy_is_desktop_gl() == 0) {
    return std::unexpected(std::string("OpenGL 3.3 core is not available"));
  }
  auto s = std::make_unique<detail::GlState>();
  s->glyphs = std::move(glyphs);
  glGenBuffers(1, &s->quad_indices);
  namespace sh = detail::shaders;
  auto quad = detail::make_program(sh::kQuadVertex, sh::kQuadFragment, 8, s->quad_indices);
  if (!quad) return std::unexpected(quad.error());
  s->quad = *quad;
  auto sprite = detail::make_program(sh::kSpriteVertex, sh::kSpriteFragment, 6, s->quad_indices);
  if (!sprite) return std::unexpected(sprite.error());
  s->sprite = *sprite;
  s->sprite_texture = glGetUniformLocation(s->sprite.id, "u_texture");
  auto rounded = detail::make_program(sh::kSpriteVertex, sh::kSpriteFragment, 6, s->quad_indices, "#define ROUNDED 1\n");
  if (!rounded) return std::unexpected(rounded.error());
  s->rounded_sprite = *rounded;
  s->rounded_sprite_texture = glGetUniformLocation(s->rounded_sprite.id, "u_texture");
  return std::unique_ptr<GlRenderer>(new GlRenderer(std::move(s)));
}

void GlRenderer::draw(const Scene& scene, Size viewport, float scale) { m_state->draw(scene, viewport, scale); }

PixelImage GlRenderer::read_pixels(int width, int height) const {
  PixelImage img;
  img.width = std::max(0, width);
  img.height = std::max(0, height);
  const std::size_t row = static_cast<std::size_t>(img.width) * 4;
  std::vector<std::uint8_t> raw(row * static_cast<std::size_t>(img.height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, img.width, img.height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  img.pixels.resize(raw.size());
  // GL's rows start at the bottom; the framebuffer holds premultiplied colour.
  for (int y = 0; y < img.height; ++y) {
    const std::uint8_t* src = raw.data() + static_cast<std::size_t>(img.height - 1 - y) * row;
    std::uint8_t* dst = img.pixels.data() + static_cast<std::size_t>(y) * row;
    for (std::size_t i = 0; i < row; i += 4) {
      const unsigned a = src[i + 3];
      for (std::size_t c = 0; c < 3; ++c) {
        dst[i + c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (src[i + c] * 255u + a / 2) / a));
      }
      dst[i + 3] = static_cast<std::uint8_t>(a);
    }
  }
  return img;
}

std::expected<PixelImage, std::string> GlRenderer::render_to_image(const Scene& scene, Size viewport, float scale) {
  const auto w = static_cast<GLsizei>(std::lround(viewport.width * scale));
  const auto h = static_cast<GLsizei>(std::lround(viewport.height * scale));
  if (w <= 0 || h <= 0) return std::unexpected(std::string("empty viewport"));
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  GLuint fbo = 0, color = 0;
  glGenFramebuffers(1, &fbo);
  glGenRenderbuffers(1, &color);
  glBindRenderbuffer(GL_RENDERBUFFER, color);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
  std::expected<PixelImage, std::string> out = std::unexpected(std::string("framebuffer incomplete"));
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
    draw(scene, viewport, scale);
    out = read_pixels(w, h);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &color);
  return out;
}

}  // namespace qh_gui
