// The GL renderer: programs (built on first use), batches of quads in scene
// order, the glyph atlas, the image texture cache, cached shadow masks, path
// masks, offscreen layers, framebuffer read-back, and frames drawn only where
// they differ from the last one (scissored to the changed rectangles, which
// frame_changes.hpp finds).
#include "qh_gui/gl_renderer.hpp"

#include <epoxy/gl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <span>
#include <unordered_map>

#include "frame_changes.hpp"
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
  GLint origin = -1;
  GLint scale = -1;
  GLint texture = -1;  // sprites' sampler
  int vec4s = 0;
};

// What a program is built from; programs are built when first drawn with, so
// a window compiles (and the driver keeps) only those its scenes use.
struct ProgramSource {
  const char* vertex;
  const char* fragment;
  int vec4s;
  const char* defines;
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
  p.origin = glGetUniformLocation(p.id, "u_origin");
  p.texture = glGetUniformLocation(p.id, "u_texture");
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

// Mip levels for the bound texture, sampled between them from then on. Made
// only for pictures drawn smaller than their pixels: the driver's mipmap
// generation is costly on software renderers (a shader compile of its own
// the first time), and a picture drawn at its size or larger samples only its
// full-size level either way.
void add_mipmaps() {
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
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
    add_mipmaps();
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
  bool mipmaps = false;
  std::weak_ptr<const RenderImage> image;
  std::uint64_t last_frame = 0;
};

// An offscreen colour target for layers, reused between layers and frames.
struct LayerTarget {
  GLuint fbo = 0;
  GLuint texture = 0;
  int width = 0;
  int height = 0;
  std::uint64_t last_frame = 0;
};

// Where drawing goes: the framebuffer bound at the start of the frame, or a
// layer's target; `origin` is the logical point at its top-left.
struct Target {
  GLuint fbo = 0;
  Point origin{};
  Size viewport{};  // logical
  float scale = 1;
  int device_width = 0;
  int device_height = 0;
  // When only a part of a layer can reach the part of the frame being drawn:
  // that part (logical), and the device pixels drawn for it (GL rows).
  std::optional<Bounds> part = std::nullopt;
  std::optional<DeviceRect> cut = std::nullopt;
};

// An open layer: what it draws into, and how it is composited on close.
struct OpenLayer {
  LayerTarget target;
  Target outer;
  Bounds region{};  // logical, before the transform; on whole device pixels
  LayerBegin layer;
};

// The drawn stops of a CSS gradient, padded with the last to the program's six.
std::vector<GradientStop> six_stops(const CssGradient& g) {
  std::vector<GradientStop> stops = g.drawn_stops();
  if (stops.empty()) stops.push_back({Rgba{0, 0, 0, 0}, 0});
  while (stops.size() < CssGradient::kMaxStops) stops.push_back(stops.back());
  return stops;
}

}  // namespace

class GlState {
 public:
  std::shared_ptr<GlyphRasterizer> glyphs;
  GLuint quad_indices = 0;  // 0 1 2, 2 1 3 for each quad's four vertices
  GLsizei quad_index_capacity = 0;  // quads
  // By Kind, the first (None) unused.
  std::array<Program, 6> programs{};
  std::array<bool, 6> program_failed{};
  bool built_program = false;  // during this frame
  std::vector<AtlasPage> pages;
  std::map<GlyphKey, AtlasEntry> glyph_cache;
  std::unordered_map<std::uint64_t, CachedTexture> textures;
  std::map<ShadowKey, CachedShadow> shadow_masks;
  std::uint64_t frame = 0;

  std::vector<LayerTarget> free_targets;
  std::vector<OpenLayer> layers;

  // The last frame drawn by draw_changes, to find what the next one changes.
  LastFrame last;
  // What is kept between frames of draw_changes while a backdrop moves
  // under the rest (draw_kept): a target of the frame's device size and the
  // items it holds, as drawn.
  struct Kept {
    LayerTarget target;
    KeptItems content;
  };
  Kept under;  // the frame's pixels after its first items
  Kept above;  // the items above the backdrop, over transparent
  // The device rectangle the scissor holds while drawing changes (GL rows).
  std::optional<DeviceRect> scissor;
  Target target;  // where drawing goes now

  // The batch being gathered.
  enum class Kind { None, Quad, StopsQuad, Sprite, RoundedSprite, CutoutSprite };
  Kind kind = Kind::None;
  GLuint texture = 0;
  std::vector<float> data;
  std::vector<GLuint> frame_textures;  // path masks, deleted after the frame
  float unflushed_area = 0;            // of the primitives drawn since the last flush
  std::optional<Bounds> drawn_part;    // of the frame, when drawing only a part
  Size viewport{};                     // of the current target, logical
  Point origin{};                      // of the current target
  float scale = 1;                     // of the current target

  ~GlState() {
    for (Program& p : programs) destroy(p);
    for (LayerTarget& t : free_targets) release(t);
    release(under.target);
    release(above.target);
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
    const Program* built = program(kind);
    if (built == nullptr) {
      data.clear();
      return;
    }
    const Program& p = *built;
    glUseProgram(p.id);
    glUniform2f(p.viewport, viewport.width, viewport.height);
    glUniform2f(p.origin, origin.x, origin.y);
    glUniform1f(p.scale, scale);
    if (kind != Kind::Quad && kind != Kind::StopsQuad) {
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, texture);
      glUniform1i(p.texture, 0);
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

  static ProgramSource source(Kind k) {
    namespace sh = shaders;
    switch (k) {
      case Kind::StopsQuad: return {sh::kQuadVertex, sh::kQuadFragment, 14, "#define STOPS 1\n"};
      case Kind::Sprite: return {sh::kSpriteVertex, sh::kSpriteFragment, 6, ""};
      case Kind::RoundedSprite: return {sh::kSpriteVertex, sh::kSpriteFragment, 7, "#define ROUNDED 1\n"};
      case Kind::CutoutSprite: return {sh::kSpriteVertex, sh::kSpriteFragment, 7, "#define CUTOUT 1\n"};
      default: return {sh::kQuadVertex, sh::kQuadFragment, 8, ""};
    }
  }

  // After the frame that built programs (usually a window's first; the driver
  // compiles its own variants while drawing): the shader compiler's tables go
  // until a program is built again, and the heap it freed, several megabytes
  // with Mesa's compiler, returns to the system.
  void release_compiler() {
    built_program = false;
    glReleaseShaderCompiler();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
  }

  // The program of `k`, built on first use; none when it failed to build.
  const Program* program(Kind k) {
    const auto i = static_cast<std::size_t>(k);
    if (programs[i].id == 0 && !program_failed[i]) {
      const ProgramSource src = source(k);
      auto built = make_program(src.vertex, src.fragment, src.vec4s, quad_indices, src.defines);
      if (built) {
        programs[i] = *built;
        built_program = true;
      } else {
        program_failed[i] = true;
      }
    }
    return programs[i].id != 0 ? &programs[i] : nullptr;
  }

  void begin(Kind k, GLuint tex = 0) {
    if (k != kind || (k != Kind::Quad && k != Kind::StopsQuad && tex != texture)) {
      flush();
      kind = k;
      texture = tex;
    }
  }

  // The primitive's attributes, once for each of its four vertices; the first
  // part is its bounds.
  void put(std::initializer_list<Vec4> parts) {
    const Vec4& b = *parts.begin();
    if (drawn_part && layers.empty()) {
      unflushed_area += area(intersection(Bounds{b[0], b[1], b[2], b[3]}, *drawn_part));
    } else {
      unflushed_area += b[2] * b[3];
    }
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
    const Edges& b = q.border_widths;
    const bool bordered = b.top > 0 || b.right > 0 || b.bottom > 0 || b.left > 0;
    const Vec4 border{std::max(0.0f, b.top), std::max(0.0f, b.right), std::max(0.0f, b.bottom), std::max(0.0f, b.left)};
    const Vec4 border_color = bordered ? vec(q.border_color) : Vec4{0, 0, 0, 0};
    const Vec4 radii = vec(q.corner_radii.clamped_to(q.bounds.size()));
    if (const auto* css = std::get_if<CssGradient>(&q.background)) {
      begin(Kind::StopsQuad);
      const std::vector<GradientStop> st = six_stops(*css);
      put({vec(q.bounds), clip_vec(q.clip), radii, border, vec(st[0].color), vec(st[1].color), border_color,
           {css->angle, 0, 0, 1}, {st[0].position, st[1].position, st[2].position, st[3].position},
           {st[4].position, st[5].position, 0, 0}, vec(st[2].color), vec(st[3].color), vec(st[4].color),
           vec(st[5].color)});
      return;
    }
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
    put({vec(q.bounds), clip_vec(q.clip), radii, border, c0, c1, border_color, grad});
  }

  void add_shadow(const Shadow& s) {
    if (s.bounds.width <= 0 || s.bounds.height <= 0 || s.color.a <= 0) return;
    const Corners radii = s.corner_radii.clamped_to(s.bounds.size());
    // A cut-out needs the shadow program: a sharp shadow becomes one blurred by
    // a quarter pixel, whose edge is as sharp as a quad's.
    const float blur = s.cutout ? std::max(s.blur_radius, 0.25f / scale) : s.blur_radius;
    if (blur * scale < 0.5f) {
      // Hardly blurred: the shape itself.
      add_quad(Quad{.bounds = s.bounds, .background = s.color, .corner_radii = radii, .clip = s.clip});
      return;
    }
    // Blurred: a cached mask of the quantised shape, centred on the shadow.
    const auto q = [this](float v, float per_px) { return static_cast<int>(std::lround(v * scale * per_px)); };
    const ShadowKey key{{q(s.bounds.width, 2), q(s.bounds.height, 2), q(radii.top_left, 2), q(radii.top_right, 2),
                         q(radii.bottom_right, 2), q(radii.bottom_left, 2), q(blur, 4)}};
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
    if (s.cutout) {
      begin(Kind::CutoutSprite, c.texture);
      put({{left, top, w, h}, {0, 0, 1, 1}, vec(s.color), clip_vec(s.clip),
           vec(s.cutout->radii.clamped_to(s.cutout->bounds.size())), {0, 0, 0, 0}, vec(s.cutout->bounds)});
      return;
    }
    add_sprite(c.texture, {left, top, w, h}, {0, 0, 1, 1}, vec(s.color), s.clip, {}, 0, 0);
  }

  void add_sprite(GLuint tex, const Bounds& b, Vec4 uv, Vec4 color, const std::optional<Bounds>& clip,
                  const Corners& radii, float mode, float rotation) {
    const Corners r = radii.clamped_to(b.size());
    const bool rounded = r.top_left > 0 || r.top_right > 0 || r.bottom_right > 0 || r.bottom_left > 0;
    if (rounded) {
      begin(Kind::RoundedSprite, tex);
      put({vec(b), uv, color, clip_vec(clip), vec(r), {mode, rotation, 0, 0}, vec(b)});
      return;
    }
    begin(Kind::Sprite, tex);
    put({vec(b), uv, color, clip_vec(clip), vec(r), {mode, rotation, 0, 0}});
  }

  // Whether drawing the `source` part (fractions) of `image` into `bounds`
  // on the current target shrinks it (or turns it): sampling then reaches
  // past its full-size level.
  [[nodiscard]] bool shrinks(const RenderImage& image, const Bounds& bounds, const Bounds& source,
                             float rotation) const {
    return rotation != 0 || bounds.width * scale < source.width * static_cast<float>(image.width()) ||
           bounds.height * scale < source.height * static_cast<float>(image.height());
  }

  // The texture of `image`, made on first use; with mip levels once it is
  // drawn `shrunk`.
  GLuint texture_for(const std::shared_ptr<const RenderImage>& image, bool shrunk) {
    auto it = textures.find(image->id());
    if (it != textures.end() && shrunk && !it->second.mipmaps) {
      glBindTexture(GL_TEXTURE_2D, it->second.texture);
      add_mipmaps();
      it->second.mipmaps = true;
    }
    if (it == textures.end()) {
      const bool alpha = image->format() == RenderImage::Format::Alpha8;
      CachedTexture t;
      t.mipmaps = shrunk;
      t.texture = make_texture(image->width(), image->height(), alpha, image->pixels().data(), shrunk);
      image->release_pixels();  // a picture that can be made again needs no copy beside its texture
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

  // Calls f(entry, destination) for each glyph of `run` that has a bitmap,
  // placed as drawn on a target whose top-left is `at` at `sc` device pixels
  // a point: pen on whole device pixels vertically, quarter pixels across.
  template <typename F>
  void each_glyph(const GlyphRun& run, Point at, float sc, F&& f) {
    if (!glyphs) return;
    const auto size_q = static_cast<std::uint32_t>(std::lround(run.font_size * sc * 4));
    const std::uint8_t luminance = text_luminance_step(run.color);
    for (const PositionedGlyph& g : run.glyphs) {
      const float ox = (run.origin.x + g.position.x - at.x) * sc;
      const float oy = (run.origin.y + g.position.y - at.y) * sc;
      const float ix = std::floor(ox);
      auto sub = static_cast<std::uint8_t>(std::clamp(static_cast<int>((ox - ix) * 4), 0, 3));
      GlyphKey key{run.font, g.glyph_id, size_q, sub, luminance};
      const AtlasEntry* e = glyph(key);
      if (e->color) {
        key.subpixel_x = 0;
        key.luminance = GlyphKey::kRawCoverage;
        e = glyph(key);
      }
      if (e->empty) continue;
      const float iy = std::round(oy);
      f(*e, Bounds{at.x + (ix + static_cast<float>(e->left)) / sc, at.y + (iy - static_cast<float>(e->top)) / sc,
                   static_cast<float>(e->width) / sc, static_cast<float>(e->height) / sc});
    }
  }

  void add_glyph_run(const GlyphRun& run) {
    each_glyph(run, origin, scale, [&](const AtlasEntry& e, const Bounds& dest) {
      const Vec4 color = e.color ? Vec4{1, 1, 1, run.color.a} : vec(run.color);
      add_sprite(pages[e.page].texture, dest, e.uv, color, run.clip, {}, e.color ? 1.0f : 0.0f, 0);
    });
  }

  void add_path(const PathFill& p) {
    std::vector<std::vector<Point>> contours = p.path.flatten(0.2f / scale);
    for (auto& c : contours)
      for (Point& pt : c) pt = {(pt.x - origin.x) * scale, (pt.y - origin.y) * scale};
    Bounds limit{0, 0, viewport.width * scale, viewport.height * scale};
    if (p.clip) {
      const Bounds c{(p.clip->x - origin.x) * scale, (p.clip->y - origin.y) * scale, p.clip->width * scale,
                     p.clip->height * scale};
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
    const Bounds dest{origin.x + static_cast<float>(mask.x) / scale, origin.y + static_cast<float>(mask.y) / scale,
                      static_cast<float>(mask.width) / scale, static_cast<float>(mask.height) / scale};
    add_sprite(tex, dest, {0, 0, 1, 1}, vec(p.color), p.clip, {}, 0, 0);
  }

  static void release(LayerTarget& t) {
    if (t.fbo != 0) glDeleteFramebuffers(1, &t.fbo);
    if (t.texture != 0) glDeleteTextures(1, &t.texture);
    t = {};
  }

  // A free target of at least w × h device pixels (sizes rounded up so that
  // targets are reused), or none when GL cannot make one.
  std::optional<LayerTarget> take_target(int w, int h) {
    auto best = free_targets.end();
    for (auto it = free_targets.begin(); it != free_targets.end(); ++it) {
      if (it->width >= w && it->height >= h &&
          (best == free_targets.end() || it->width * it->height < best->width * best->height)) {
        best = it;
      }
    }
    if (best != free_targets.end()) {
      LayerTarget t = *best;
      free_targets.erase(best);
      return t;
    }
    return make_target((w + 63) / 64 * 64, (h + 63) / 64 * 64);
  }

  // A colour target of w × h device pixels, or none when GL cannot make one.
  std::optional<LayerTarget> make_target(int w, int h) {
    LayerTarget t;
    t.width = w;
    t.height = h;
    t.texture = make_texture(t.width, t.height, false, nullptr, false);
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    if (!complete) {
      release(t);
      return std::nullopt;
    }
    return t;
  }

  void bind(const Target& t) {
    target = t;
    origin = t.origin;
    viewport = t.viewport;
    scale = t.scale;
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, t.device_width, t.device_height);
    // The scissor cuts what reaches the frame; in a layer, its cut.
    const std::optional<DeviceRect>& cut = layers.empty() ? scissor : t.cut;
    if (cut) {
      glEnable(GL_SCISSOR_TEST);
      glScissor(cut->x, cut->y, cut->width, cut->height);
    } else {
      glDisable(GL_SCISSOR_TEST);
    }
  }

  // Whether the group `l` begins can be drawn straight onto the frame's target
  // while only a part of the frame is drawn: the group is opaque as a whole
  // and not moved, and the part (with two device pixels to spare) lies inside
  // its bounds and clip and clear of its mask's rounded corners. Its layer
  // would leave the same pixels there as its primitives drawn one by one (to
  // within a level of rounding), and costs a target of its own, drawn and
  // finished before it can be composited.
  bool draws_through(const LayerBegin& l) const {
    if (!drawn_part || !layers.empty() || l.opacity != 1 || !l.transform.is_identity()) return false;
    const float m = 2 / scale;
    const Bounds& p = *drawn_part;
    const Bounds need{p.x - m, p.y - m, p.width + 2 * m, p.height + 2 * m};
    const auto inside = [&need](const Bounds& b) {
      return need.x >= b.x && need.y >= b.y && need.x + need.width <= b.x + b.width &&
             need.y + need.height <= b.y + b.height;
    };
    if (!inside(l.bounds) || (l.clip && !inside(*l.clip))) return false;
    if (!l.mask) return true;
    const Bounds& b = l.mask->bounds;
    if (!inside(b)) return false;
    const Corners r = l.mask->radii.clamped_to(b.size());
    const std::array<Bounds, 4> corners{Bounds{b.x, b.y, r.top_left, r.top_left},
                                        Bounds{b.x + b.width - r.top_right, b.y, r.top_right, r.top_right},
                                        Bounds{b.x + b.width - r.bottom_right, b.y + b.height - r.bottom_right,
                                               r.bottom_right, r.bottom_right},
                                        Bounds{b.x, b.y + b.height - r.bottom_left, r.bottom_left, r.bottom_left}};
    return std::ranges::none_of(corners, [&need](const Bounds& c) { return c.width > 0 && overlaps(c, need); });
  }

  // Opens a layer: later primitives draw into a target of its own. False when
  // nothing of it can show (its primitives are then skipped).
  bool open_layer(const LayerBegin& l) {
    flush();
    const Transform& tf = l.transform;
    const float k = tf.scale;
    if (!(k > 0) || l.opacity <= 0) return false;
    // What can show: the composited group inside its clip and the target.
    Bounds shown = intersection(tf.apply(l.bounds), Bounds{origin.x, origin.y, viewport.width, viewport.height});
    if (l.clip) shown = intersection(shown, *l.clip);
    if (shown.width <= 0 || shown.height <= 0) return false;
    const Point from{tf.origin.x + (shown.x - tf.translate.x - tf.origin.x) / k,
                     tf.origin.y + (shown.y - tf.translate.y - tf.origin.y) / k};
    Bounds region = intersection(l.bounds, {from.x, from.y, shown.width / k, shown.height / k});
    // Enlarged groups are drawn at their final size, so they stay sharp.
    const float ls = std::clamp(scale * std::max(1.0f, k), scale, 4 * scale);
    const float x0 = std::floor(region.x * ls) / ls, y0 = std::floor(region.y * ls) / ls;
    const float x1 = std::ceil((region.x + region.width) * ls) / ls;
    const float y1 = std::ceil((region.y + region.height) * ls) / ls;
    const int dw = static_cast<int>(std::lround((x1 - x0) * ls));
    const int dh = static_cast<int>(std::lround((y1 - y0) * ls));
    if (dw <= 0 || dh <= 0 || dw > 8192 || dh > 8192) return false;
    std::optional<LayerTarget> t = take_target(dw, dh);
    if (!t) return false;
    t->last_frame = frame;
    Target inner{t->fbo, {x0, y0}, {x1 - x0, y1 - y0}, ls, dw, dh, std::nullopt, std::nullopt};
    if (const std::optional<Bounds>& needed = layers.empty() ? drawn_part : target.part) {
      // Only a part of the target is drawn: so is the group, as far as it can
      // reach that part and two device pixels beyond for the composite's
      // filtering. The group's pixels there are those of the whole group.
      const float m = 2 / scale;
      const Bounds part =
          intersection(Bounds{needed->x - m, needed->y - m, needed->width + 2 * m, needed->height + 2 * m}, shown);
      // The part before the transform, and its device pixels on the layer.
      const Point lo{tf.origin.x + (part.x - tf.translate.x - tf.origin.x) / k,
                     tf.origin.y + (part.y - tf.translate.y - tf.origin.y) / k};
      inner.part = Bounds{lo.x, lo.y, part.width / k, part.height / k};
      const int cx0 = std::clamp(static_cast<int>(std::floor((lo.x - x0) * ls)), 0, dw);
      const int cy0 = std::clamp(static_cast<int>(std::floor((lo.y - y0) * ls)), 0, dh);
      const int cx1 = std::clamp(static_cast<int>(std::ceil((lo.x + part.width / k - x0) * ls)), cx0, dw);
      const int cy1 = std::clamp(static_cast<int>(std::ceil((lo.y + part.height / k - y0) * ls)), cy0, dh);
      inner.cut = DeviceRect{cx0, dh - cy1, cx1 - cx0, cy1 - cy0};
    }
    layers.push_back(OpenLayer{*t, target, Bounds{x0, y0, x1 - x0, y1 - y0}, l});
    bind(inner);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
  }

  // Closes the innermost layer and composites it into the target it opened in.
  void close_layer() {
    if (layers.empty()) return;
    flush();
    OpenLayer open = layers.back();
    layers.pop_back();
    const int dw = target.device_width, dh = target.device_height;
    bind(open.outer);
    const LayerBegin& l = open.layer;
    const Bounds dest = l.transform.apply(open.region);
    // Rows of a GL texture start at the bottom.
    const Vec4 uv{0, static_cast<float>(dh) / static_cast<float>(open.target.height),
                  static_cast<float>(dw) / static_cast<float>(open.target.width), 0};
    const Vec4 color{1, 1, 1, l.opacity};
    if (l.mask) {
      const Bounds m = l.transform.apply(l.mask->bounds);
      const Corners r = l.mask->radii.clamped_to(l.mask->bounds.size());
      const float k = l.transform.scale;
      begin(Kind::RoundedSprite, open.target.texture);
      put({vec(dest), uv, color, clip_vec(l.clip),
           {r.top_left * k, r.top_right * k, r.bottom_right * k, r.bottom_left * k}, {1, 0, 0, 0}, vec(m)});
    } else {
      add_sprite(open.target.texture, dest, uv, color, l.clip, {}, 1, 0);
    }
    // Reusable once the composite is drawn (GL keeps the order).
    flush();
    free_targets.push_back(open.target);
  }

  // The scene's top-level items with their footprints on the frame's
  // target; a glyph run's is where its bitmaps from the atlas go.
  std::vector<Item> items_of(const std::vector<Primitive>& prims, float sc) {
    return detail::items_of(prims, sc, [this](const GlyphRun& run, float s) {
      std::optional<Bounds> out;
      each_glyph(run, {0, 0}, s, [&](const AtlasEntry&, const Bounds& b) { out = out ? hull(*out, b) : b; });
      return out.value_or(Bounds{});
    });
  }

  std::vector<DeviceRect> draw_changes(const Scene& scene, Size vp, float s) {
    const float sc = s > 0 ? s : 1;
    const int dw = static_cast<int>(std::lround(vp.width * sc));
    const int dh = static_cast<int>(std::lround(vp.height * sc));
    std::vector<Item> items = items_of(scene.primitives(), sc);
    std::vector<DeviceRect> rects;
    const bool same_frame = last.matches(vp, sc, scene.clear_color());
    if (same_frame) {
      rects = device_rects(last.changes_to(scene.primitives(), items), sc, dw, dh);
    } else {
      drop(under);
      drop(above);
    }
    if (!same_frame || covers_most(rects, dw, dh)) {
      // Most of the window: one whole frame costs less than several parts.
      if (!same_frame || !draw_kept(scene, vp, sc, items, dw, dh)) draw_frame(scene, vp, sc, items, std::nullopt);
      rects = {DeviceRect{0, 0, dw, dh}};
    } else {
      in_parts(rects, [&](const DeviceRect& r) { draw_frame(scene, vp, sc, items, logical(r, sc, dh)); });
    }
    last.record(scene, std::move(items), vp, sc);
    return rects;
  }

  // Calls draw(r) for each of `rects` with the scissor on it.
  template <typename F>
  void in_parts(std::span<const DeviceRect> rects, F&& draw) {
    for (const DeviceRect& r : rects) {
      scissor = r;
      draw(r);
      scissor.reset();
    }
    glDisable(GL_SCISSOR_TEST);
  }

  void settle() {
    drop(under);
    drop(above);
    for (LayerTarget& t : free_targets) release(t);
    free_targets.clear();
  }

  void forget_last_frame() { last.forget(); }

  void draw(const Scene& scene, Size vp, float s) {
    // A whole frame needs no footprints: all of it is one item.
    draw_frame(scene, vp, s > 0 ? s : 1, {Item{0, scene.primitives().size(), {}}}, std::nullopt);
  }

  // Draws the items of `scene` that reach `only` (all when none).
  void draw_frame(const Scene& scene, Size vp, float sc, const std::vector<Item>& items,
                  const std::optional<Bounds>& only) {
    begin_frame(true);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    bind(Target{static_cast<GLuint>(bound), {0, 0}, vp, sc, static_cast<int>(std::lround(vp.width * sc)),
                static_cast<int>(std::lround(vp.height * sc))});
    clear_to(scene.clear_color());
    draw_items(scene.primitives(), items, only);
    end_frame();
  }

  // A frame drawn from what is kept between frames, when the scene marks a
  // backdrop that moves under the rest: the items above the backdrop are
  // kept drawn over transparent in a target of their own, redrawn only where
  // they changed, and composited over the backdrop in one go (which blends
  // as drawing them one by one does, to within a level of rounding); the
  // items at the bottom that stay still (those the last frame began with
  // too) are kept as the pixels they leave, copied back before the rest is
  // drawn. Each is kept only when it covers at least half the window, about
  // what its copy or composite costs. False, with nothing drawn, when
  // nothing is worth keeping.
  bool draw_kept(const Scene& scene, Size vp, float sc, const std::vector<Item>& items, int dw, int dh) {
    GLint bound = 0;  // before any target of ours is made
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    const std::vector<Primitive>& prims = scene.primitives();
    const std::size_t n = items.size();
    const std::size_t split = scene.backdrop_end() ? first_above(items, *scene.backdrop_end()) : n;
    const std::size_t still = last.still_items(prims, items, split);
    const Bounds window{0, 0, vp.width, vp.height};
    const auto covered = [&](std::size_t from, std::size_t to) {
      float a = 0;
      for (std::size_t i = from; i < to; ++i) a += area(intersection(items[i].footprint, window));
      return a;
    };
    const float half = area(window) / 2;
    const bool keep_under = still > 0 && covered(0, still) >= half && ensure_target(under, dw, dh);
    const bool keep_above = split < n && covered(split, n) >= half && ensure_target(above, dw, dh);
    if (!keep_under) drop(under);
    if (!keep_above) drop(above);
    if (!keep_under && !keep_above) return false;

    // Kept frames don't count towards the ageing of caches: what the kept
    // parts use stays cached for when they are drawn again.
    begin_frame(false);
    const std::span<const Item> all(items);
    const Target frame_target{static_cast<GLuint>(bound), {0, 0}, vp, sc, dw, dh};
    const std::size_t from = keep_under ? still : 0;
    if (keep_under) {
      copy_under(scene, all.first(still), frame_target);
    } else {
      bind(frame_target);
      clear_to(scene.clear_color());
    }
    draw_items(prims, all.subspan(from, split - from), std::nullopt);
    if (keep_above) composite_above(prims, all.subspan(split), frame_target);
    end_frame();
    return true;
  }

  // Copies the bottom items `still` (of the scene) to target `onto` from the kept
  // target under the backdrop, drawn there first when it doesn't hold them.
  void copy_under(const Scene& scene, std::span<const Item> still, const Target& onto) {
    const std::vector<Primitive>& prims = scene.primitives();
    const int dw = onto.device_width, dh = onto.device_height;
    if (!under.content.holds(prims, still)) {
      bind(Target{under.target.fbo, {0, 0}, onto.viewport, onto.scale, dw, dh});
      clear_to(scene.clear_color());
      draw_items(prims, still, std::nullopt);
      under.content.keep(prims, still, onto.scale, dw, dh);
    }
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, under.target.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, onto.fbo);
    glBlitFramebuffer(0, 0, dw, dh, 0, 0, dw, dh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bind(onto);
  }

  // Draws the items above the backdrop `next` (of `prims`) on target `onto`: the
  // kept target composited where they can have drawn, and where they
  // changed by a little since it was brought up to date, drawn one by one.
  void composite_above(const std::vector<Primitive>& prims, std::span<const Item> next, const Target& onto) {
    const int dw = onto.device_width, dh = onto.device_height;
    const float sc = onto.scale;
    const std::optional<std::vector<DeviceRect>> small =
        last.held_above(prims, next) ? std::nullopt : small_changes(prims, next, sc, dw, dh);
    if (!small) update_above(prims, next, Target{above.target.fbo, {0, 0}, onto.viewport, sc, dw, dh});
    bind(onto);
    // Only where the kept items can have drawn: elsewhere the target is
    // transparent, and compositing it would leave the frame as it is.
    const float w = static_cast<float>(dw), h = static_cast<float>(dh);
    const std::vector<DeviceRect>& cover = above.content.cover;
    const std::vector<DeviceRect> around = small ? without(cover, *small) : std::vector<DeviceRect>{};
    for (const DeviceRect& r : small ? around : cover) {
      const float x0 = static_cast<float>(r.x), x1 = static_cast<float>(r.x + r.width);
      const float y0 = static_cast<float>(r.y), y1 = static_cast<float>(r.y + r.height);
      add_sprite(above.target.texture, logical(r, sc, dh), {x0 / w, y1 / h, x1 / w, y0 / h}, {1, 1, 1, 1},
                 std::nullopt, {}, 1, 0);
    }
    flush();
    // Where the kept items changed, the frame gets them drawn one by one.
    if (small) {
      in_parts(*small, [&](const DeviceRect& r) {
        bind(onto);
        draw_items(prims, next, logical(r, sc, dh));
      });
    }
  }

  // Where the kept items above the backdrop differ from `next` (items of
  // `prims`), when that is a small part of the window (a pulsing halo, a
  // button under the pointer): those parts are then drawn on the frame itself
  // and the kept items left as they are. Bringing them up to date first would
  // make the frame wait for their target to be drawn before it can be read,
  // which costs more than drawing a few items a second time. None when they
  // are not kept or differ more; an empty list when they don't differ.
  std::optional<std::vector<DeviceRect>> small_changes(const std::vector<Primitive>& prims,
                                                       std::span<const Item> next, float sc, int dw, int dh) const {
    if (!above.content.valid) return std::nullopt;
    std::vector<DeviceRect> rects = device_rects(above.content.changes_to(prims, next), sc, dw, dh);
    if (!small_part(rects, dw, dh)) return std::nullopt;
    return rects;
  }

  // Brings the kept items above the backdrop up to `next` (items of
  // `prims`) on target `t`: redrawn where they changed, or all of them.
  void update_above(const std::vector<Primitive>& prims, std::span<const Item> next, const Target& t) {
    std::vector<DeviceRect> rects;
    bool whole = !above.content.valid;
    if (!whole) {
      rects = device_rects(above.content.changes_to(prims, next), t.scale, t.device_width, t.device_height);
      whole = covers_most(rects, t.device_width, t.device_height);
    }
    if (whole) {
      bind(t);
      clear_to(Rgba{0, 0, 0, 0});
      draw_items(prims, next, std::nullopt);
    } else if (!rects.empty()) {
      in_parts(rects, [&](const DeviceRect& r) {
        bind(t);
        clear_to(Rgba{0, 0, 0, 0});
        draw_items(prims, next, logical(r, t.scale, t.device_height));
      });
    } else {
      return;
    }
    above.content.keep(prims, next, t.scale, t.device_width, t.device_height);
  }

  void drop(Kept& k) {
    release(k.target);
    k.content.clear();
  }

  // `k`'s target at the frame's device size; false when GL cannot make one.
  bool ensure_target(Kept& k, int w, int h) {
    if (k.target.fbo != 0 && k.target.width == w && k.target.height == h) return true;
    drop(k);
    std::optional<LayerTarget> t = make_target(w, h);
    if (!t) return false;
    // Composited pixel for pixel.
    glBindTexture(GL_TEXTURE_2D, t->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    k.target = *t;
    return true;
  }

  void clear_to(Rgba c) {
    glClearColor(c.r * c.a, c.g * c.a, c.b * c.a, c.a);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // Starts drawing a frame; `counted`: it ages the caches.
  void begin_frame(bool counted) {
    if (counted) ++frame;
    if (pages.size() > kMaxAtlasPages) {
      // Too many sizes and faces over time: start the atlas afresh.
      for (AtlasPage& p : pages) glDeleteTextures(1, &p.texture);
      pages.clear();
      glyph_cache.clear();
    }
    layers.clear();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    kind = Kind::None;
    unflushed_area = 0;
  }

  // Draws the items `items` of `prims` that reach `only` (all when none) on
  // the bound target.
  void draw_items(const std::vector<Primitive>& prims, std::span<const Item> items, const std::optional<Bounds>& only) {
    drawn_part = only;
    // For each group being drawn, innermost last: whether it draws straight
    // onto the target it began on (no layer of its own).
    std::vector<bool> groups_drawn_through;
    int skipping = 0;  // depth inside a layer that shows nothing
    for (const Item& item : items) {
      if (only && !overlaps(item.footprint, *only)) continue;
      for (std::size_t i = item.begin; i < item.end; ++i) {
        const Primitive& prim = prims[i];
        if (skipping > 0) {
          if (std::holds_alternative<LayerBegin>(prim)) ++skipping;
          if (std::holds_alternative<LayerEnd>(prim)) --skipping;
          continue;
        }
        std::visit(
            [this, &skipping, &groups_drawn_through](const auto& p) {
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
                const Bounds& src = p.source;
                const GLuint tex = texture_for(p.image, shrinks(*p.image, p.bounds, src, 0));
                add_sprite(tex, p.bounds, {src.x, src.y, src.x + src.width, src.y + src.height},
                           Vec4{1, 1, 1, p.opacity}, p.clip, p.corner_radii, alpha ? 0.0f : 1.0f, 0);
              } else if constexpr (std::is_same_v<T, MonochromeSprite>) {
                if (p.mask->width() <= 0 || p.mask->height() <= 0) return;
                const float mode = p.mask->format() == RenderImage::Format::Alpha8 ? 0.0f : 1.0f;
                const GLuint tex = texture_for(p.mask, shrinks(*p.mask, p.bounds, {0, 0, 1, 1}, p.rotation));
                add_sprite(tex, p.bounds, {0, 0, 1, 1}, vec(p.tint), p.clip, {}, mode,
                           p.rotation * std::numbers::pi_v<float> / 180.0f);
              } else if constexpr (std::is_same_v<T, LayerBegin>) {
                if (draws_through(p)) {
                  groups_drawn_through.push_back(true);
                } else if (open_layer(p)) {
                  groups_drawn_through.push_back(false);
                } else {
                  skipping = 1;
                }
              } else if constexpr (std::is_same_v<T, LayerEnd>) {
                const bool through = !groups_drawn_through.empty() && groups_drawn_through.back();
                if (!groups_drawn_through.empty()) groups_drawn_through.pop_back();
                if (!through) close_layer();
              }
            },
            prim);
      }
    }
    while (!layers.empty()) close_layer();
    flush();
    drawn_part.reset();
  }

  // Ends a frame: programs, path masks and caches unused for a while go.
  void end_frame() {
    kind = Kind::None;
    glUseProgram(0);
    if (built_program) release_compiler();
    // Layer targets unused for a while.
    std::erase_if(free_targets, [this](LayerTarget& t) {
      if (frame - t.last_frame <= 120) return false;
      release(t);
      return true;
    });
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
  // The quad program now, so that a context that cannot build programs fails
  // here; the others when first drawn with.
  using Kind = detail::GlState::Kind;
  const detail::ProgramSource src = detail::GlState::source(Kind::Quad);
  auto quad = detail::make_program(src.vertex, src.fragment, src.vec4s, s->quad_indices, src.defines);
  if (!quad) return std::unexpected(quad.error());
  s->programs[static_cast<std::size_t>(Kind::Quad)] = *quad;
  return std::unique_ptr<GlRenderer>(new GlRenderer(std::move(s)));
}

void GlRenderer::draw(const Scene& scene, Size viewport, float scale) { m_state->draw(scene, viewport, scale); }

std::vector<DeviceRect> GlRenderer::draw_changes(const Scene& scene, Size viewport, float scale) {
  return m_state->draw_changes(scene, viewport, scale);
}

void GlRenderer::forget_last_frame() { m_state->forget_last_frame(); }

bool GlRenderer::holds_last_frame() const { return m_state->last.held(); }

void GlRenderer::settle() { m_state->settle(); }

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
