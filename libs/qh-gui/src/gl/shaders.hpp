// GLSL 3.30 sources of the renderer's three programs: signed-distance quads,
// Gaussian shadows of rounded rectangles, and textured sprites (glyphs,
// images, tinted masks and path coverage).
#pragma once

namespace qh_gui::detail::shaders {

// Shared helpers: rounded-rectangle distance with per-corner radii
// (top-left, top-right, bottom-right, bottom-left; y down), clip coverage and
// premultiplication.
inline constexpr const char* kCommon = R"(
uniform vec2 u_viewport;
uniform float u_scale;
float sd_rrect(vec2 p, vec2 half_size, vec4 r) {
  float rad = p.x < 0.0 ? (p.y < 0.0 ? r.x : r.w) : (p.y < 0.0 ? r.y : r.z);
  vec2 q = abs(p) - half_size + rad;
  return min(max(q.x, q.y), 0.0) + length(max(q, 0.0)) - rad;
}
float clip_coverage(vec2 p, vec4 c) {
  vec2 lo = (p - c.xy) * u_scale + 0.5;
  vec2 hi = (c.xy + c.zw - p) * u_scale + 0.5;
  vec4 e = clamp(vec4(lo, hi), 0.0, 1.0);
  return e.x * e.y * e.z * e.w;
}
vec4 premul(vec4 c) { return vec4(c.rgb * c.a, c.a); }
vec4 to_clip_space(vec2 p) { return vec4(p.x / u_viewport.x * 2.0 - 1.0, 1.0 - p.y / u_viewport.y * 2.0, 0.0, 1.0); }
)";

inline constexpr const char* kQuadVertex = R"(
layout(location = 0) in vec2 a_unit;
layout(location = 1) in vec4 a_bounds;
layout(location = 2) in vec4 a_clip;
layout(location = 3) in vec4 a_radii;
layout(location = 4) in vec4 a_border;
layout(location = 5) in vec4 a_color0;
layout(location = 6) in vec4 a_color1;
layout(location = 7) in vec4 a_border_color;
layout(location = 8) in vec4 a_gradient;
out vec2 v_pos;
flat out vec4 v_bounds, v_clip, v_radii, v_border, v_color0, v_color1, v_border_color, v_gradient;
void main() {
  float pad = 1.0 / u_scale;
  vec2 p = a_bounds.xy - pad + a_unit * (a_bounds.zw + 2.0 * pad);
  v_pos = p;
  v_bounds = a_bounds; v_clip = a_clip; v_radii = a_radii; v_border = a_border;
  v_color0 = a_color0; v_color1 = a_color1; v_border_color = a_border_color; v_gradient = a_gradient;
  gl_Position = to_clip_space(p);
}
)";

inline constexpr const char* kQuadFragment = R"(
in vec2 v_pos;
flat in vec4 v_bounds, v_clip, v_radii, v_border, v_color0, v_color1, v_border_color, v_gradient;
out vec4 frag;
void main() {
  vec2 half_size = v_bounds.zw * 0.5;
  vec2 p = v_pos - (v_bounds.xy + half_size);
  float cov = clamp(0.5 - sd_rrect(p, half_size, v_radii) * u_scale, 0.0, 1.0) * clip_coverage(v_pos, v_clip);
  if (cov <= 0.0) discard;
  vec4 bg = premul(v_color0);
  if (v_gradient.w > 0.5) {
    float a = radians(v_gradient.x);
    vec2 dir = vec2(sin(a), -cos(a));
    if (v_bounds.z > v_bounds.w) dir.y *= v_bounds.w / v_bounds.z; else dir.x *= v_bounds.z / max(v_bounds.w, 1e-6);
    float t = dot(p, dir) / max(length(dir), 1e-6);
    if (abs(dir.x) > abs(dir.y)) t = (t + half_size.x) / v_bounds.z; else t = (t + half_size.y) / v_bounds.w;
    float span = v_gradient.z - v_gradient.y;
    t = span != 0.0 ? (t - v_gradient.y) / span : step(v_gradient.y, t);
    bg = mix(premul(v_color0), premul(v_color1), clamp(t, 0.0, 1.0));
  }
  vec4 color = bg;
  if (any(greaterThan(v_border, vec4(0.0)))) {
    // v_border: top, right, bottom, left.
    vec2 lo = v_bounds.xy + vec2(v_border.w, v_border.x);
    vec2 hi = v_bounds.xy + v_bounds.zw - vec2(v_border.y, v_border.z);
    vec4 ir = max(v_radii - vec4(max(v_border.w, v_border.x), max(v_border.x, v_border.y),
                                 max(v_border.y, v_border.z), max(v_border.z, v_border.w)), vec4(0.0));
    float inner = 0.0;
    if (hi.x > lo.x && hi.y > lo.y) {
      inner = clamp(0.5 - sd_rrect(v_pos - (lo + hi) * 0.5, (hi - lo) * 0.5, ir) * u_scale, 0.0, 1.0);
    }
    vec4 b = premul(v_border_color);
    color = mix(b + bg * (1.0 - b.a), bg, inner);
  }
  frag = color * cov;
}
)";

inline constexpr const char* kShadowVertex = R"(
layout(location = 0) in vec2 a_unit;
layout(location = 1) in vec4 a_bounds;
layout(location = 2) in vec4 a_clip;
layout(location = 3) in vec4 a_radii;
layout(location = 4) in vec4 a_color;
layout(location = 5) in vec4 a_params;
out vec2 v_pos;
flat out vec4 v_bounds, v_clip, v_radii, v_color, v_params;
void main() {
  float pad = 3.0 * a_params.x + 1.0 / u_scale;
  vec2 p = a_bounds.xy - pad + a_unit * (a_bounds.zw + 2.0 * pad);
  v_pos = p;
  v_bounds = a_bounds; v_clip = a_clip; v_radii = a_radii; v_color = a_color; v_params = a_params;
  gl_Position = to_clip_space(p);
}
)";

// The blur of a rounded rectangle: exact along x (error function), sampled
// along y (after Evan Wallace's fast rounded-rectangle shadows).
inline constexpr const char* kShadowFragment = R"(
in vec2 v_pos;
flat in vec4 v_bounds, v_clip, v_radii, v_color, v_params;
out vec4 frag;
float gaussian(float x, float s) { return exp(-(x * x) / (2.0 * s * s)) / (2.5066283 * s); }
vec2 erf2(vec2 x) {
  vec2 s = sign(x), a = abs(x);
  x = 1.0 + (0.278393 + (0.230389 + 0.078108 * (a * a)) * a) * a;
  x *= x;
  return s - s / (x * x);
}
float blur_along_x(float x, float y, float sigma, float corner, vec2 half_size) {
  float delta = min(half_size.y - corner - abs(y), 0.0);
  float curved = half_size.x - corner + sqrt(max(0.0, corner * corner - delta * delta));
  vec2 integral = 0.5 + 0.5 * erf2((x + vec2(-curved, curved)) * (sqrt(0.5) / sigma));
  return integral.y - integral.x;
}
void main() {
  vec2 half_size = v_bounds.zw * 0.5;
  vec2 p = v_pos - (v_bounds.xy + half_size);
  float sigma = v_params.x;
  float alpha;
  if (sigma < 0.05) {
    alpha = clamp(0.5 - sd_rrect(p, half_size, v_radii) * u_scale, 0.0, 1.0);
  } else {
    float corner = p.x < 0.0 ? (p.y < 0.0 ? v_radii.x : v_radii.w) : (p.y < 0.0 ? v_radii.y : v_radii.z);
    vec2 reach = abs(p) + 3.0 * sigma;
    if (reach.x <= half_size.x - corner || reach.y <= half_size.y - corner) {
      // Away from the corners the blur separates into two error functions.
      vec2 k = vec2(sqrt(0.5) / sigma);
      vec2 lo = erf2((p - half_size) * k);
      vec2 hi = erf2((p + half_size) * k);
      vec2 f = 0.5 * (hi - lo);
      alpha = f.x * f.y;
    } else {
      float low = p.y - half_size.y;
      float high = p.y + half_size.y;
      float start = clamp(-3.0 * sigma, low, high);
      float end = clamp(3.0 * sigma, low, high);
      float dy = (end - start) / 4.0;
      float y = start + dy * 0.5;
      alpha = 0.0;
      for (int i = 0; i < 4; ++i) {
        alpha += blur_along_x(p.x, p.y - y, sigma, corner, half_size) * gaussian(y, sigma) * dy;
        y += dy;
      }
    }
  }
  alpha *= clip_coverage(v_pos, v_clip);
  if (alpha <= 0.0) discard;
  frag = premul(v_color) * alpha;
}
)";

inline constexpr const char* kSpriteVertex = R"(
layout(location = 0) in vec2 a_unit;
layout(location = 1) in vec4 a_bounds;
layout(location = 2) in vec4 a_uv;
layout(location = 3) in vec4 a_color;
layout(location = 4) in vec4 a_clip;
layout(location = 5) in vec4 a_radii;
layout(location = 6) in vec4 a_params;
out vec2 v_pos;
out vec2 v_local;
out vec2 v_uv;
flat out vec4 v_bounds, v_color, v_clip, v_radii, v_params;
void main() {
  vec2 local = a_bounds.xy + a_unit * a_bounds.zw;
  vec2 c = a_bounds.xy + a_bounds.zw * 0.5;
  float s = sin(a_params.y), k = cos(a_params.y);
  vec2 d = local - c;
  vec2 p = c + vec2(d.x * k - d.y * s, d.x * s + d.y * k);
  v_pos = p;
  v_local = local;
  v_uv = mix(a_uv.xy, a_uv.zw, a_unit);
  v_bounds = a_bounds; v_color = a_color; v_clip = a_clip; v_radii = a_radii; v_params = a_params;
  gl_Position = to_clip_space(p);
}
)";

inline constexpr const char* kSpriteFragment = R"(
uniform sampler2D u_texture;
in vec2 v_pos;
in vec2 v_local;
in vec2 v_uv;
flat in vec4 v_bounds, v_color, v_clip, v_radii, v_params;
out vec4 frag;
void main() {
  float cov = clip_coverage(v_pos, v_clip);
  if (any(greaterThan(v_radii, vec4(0.0)))) {
    vec2 half_size = v_bounds.zw * 0.5;
    cov *= clamp(0.5 - sd_rrect(v_local - (v_bounds.xy + half_size), half_size, v_radii) * u_scale, 0.0, 1.0);
  }
  if (cov <= 0.0) discard;
  vec4 t = texture(u_texture, v_uv);
  // Mode 0: a coverage mask tinted with the colour; 1: premultiplied colour.
  frag = (v_params.x < 0.5 ? premul(v_color) * t.r : t * v_color.a) * cov;
}
)";

}  // namespace qh_gui::detail::shaders
