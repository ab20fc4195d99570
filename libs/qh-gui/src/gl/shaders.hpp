// GLSL 3.30 sources of the renderer's programs: signed-distance quads (also
// built with STOPS for CSS gradients of up to six stops) and textured sprites
// (glyphs, images, tinted masks, path coverage, shadow masks and layers), the
// latter also built with ROUNDED (images with corner radii, layers with a
// rounded mask) and with CUTOUT (shadows cut out inside their element's box).
#pragma once

namespace qh_gui::detail::shaders {

// Shared helpers: rounded-rectangle distance with per-corner radii
// (top-left, top-right, bottom-right, bottom-left; y down), clip coverage and
// premultiplication.
inline constexpr const char* kCommon = R"(
uniform vec2 u_viewport;
uniform vec2 u_origin;  // the logical point at the target's top-left (layers)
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
// Anti-aliased coverage of a rounded rectangle `box` (x, y, width, height).
float rrect_coverage(vec2 p, vec4 box, vec4 radii) {
  vec2 half_size = box.zw * 0.5;
  return clamp(0.5 - sd_rrect(p - (box.xy + half_size), half_size, radii) * u_scale, 0.0, 1.0);
}
vec4 premul(vec4 c) { return vec4(c.rgb * c.a, c.a); }
#ifndef VERTEX
// Half a level of noise either way (interleaved gradient noise) so that
// gradients don't band in 8 bits; premultiplied colour stays within alpha.
vec4 dithered(vec4 c, float amount) {
  float n = fract(52.9829189 * fract(dot(gl_FragCoord.xy, vec2(0.06711056, 0.00583715))));
  return vec4(clamp(c.rgb + (n - 0.5) / 255.0 * amount, vec3(0.0), vec3(c.a)), c.a);
}
#endif
#ifdef VERTEX
// The corner of the primitive's quad: (0, 0), (1, 0), (0, 1), (1, 1).
vec2 quad_corner() { return vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1)); }
#endif
vec4 to_clip_space(vec2 p) {
  p -= u_origin;
  return vec4(p.x / u_viewport.x * 2.0 - 1.0, 1.0 - p.y / u_viewport.y * 2.0, 0.0, 1.0);
}
)";

// Per-primitive work happens in the vertex shader: the fragment shader of
// llvmpipe runs every branch, so it gets straight-line code only.
inline constexpr const char* kQuadVertex = R"(
layout(location = 1) in vec4 a_bounds;
layout(location = 2) in vec4 a_clip;
layout(location = 3) in vec4 a_radii;
layout(location = 4) in vec4 a_border;
layout(location = 5) in vec4 a_color0;
layout(location = 6) in vec4 a_color1;
layout(location = 7) in vec4 a_border_color;
layout(location = 8) in vec4 a_gradient;
#ifdef STOPS
// Stops 0 and 1 come in a_color0 and a_color1, 2-5 in a_stop (sixteen
// attributes are all GL 3.3 promises).
layout(location = 9) in vec4 a_at0;   // stop positions 0-3
layout(location = 10) in vec4 a_at1;  // stop positions 4-5
layout(location = 11) in vec4 a_stop[4];
flat out vec4 v_stop[6];
flat out vec4 v_at0, v_at1;
#endif
out vec2 v_pos;
flat out vec4 v_shape;     // centre, half size
flat out vec4 v_inner;     // the border's inner edge: centre, half size
flat out vec4 v_clip, v_radii, v_inner_radii, v_color0, v_color1, v_border_color;
flat out vec3 v_ramp;      // t = dot(p - centre, xy) + z
flat out float v_dither;
void main() {
  vec2 a_unit = quad_corner();
  float pad = 1.0 / u_scale;
  vec2 p = a_bounds.xy - pad + a_unit * (a_bounds.zw + 2.0 * pad);
  v_pos = p;
  vec2 half_size = a_bounds.zw * 0.5;
  v_shape = vec4(a_bounds.xy + half_size, half_size);
  // a_border: top, right, bottom, left.
  vec2 lo = a_bounds.xy + vec2(a_border.w, a_border.x);
  vec2 hi = max(a_bounds.xy + a_bounds.zw - vec2(a_border.y, a_border.z), lo);
  v_inner = vec4((lo + hi) * 0.5, (hi - lo) * 0.5);
  v_inner_radii = max(a_radii - vec4(max(a_border.w, a_border.x), max(a_border.x, a_border.y),
                                     max(a_border.y, a_border.z), max(a_border.z, a_border.w)), vec4(0.0));
  v_clip = a_clip; v_radii = a_radii;
  v_color0 = premul(a_color0); v_color1 = premul(a_color1); v_border_color = premul(a_border_color);
  v_ramp = vec3(0.0);
  v_dither = a_gradient.w > 0.5 ? 1.0 : 0.0;
#ifdef STOPS
  // CSS: the gradient line runs through the centre at the angle, |w sin| + |h cos| long.
  float css = radians(a_gradient.x);
  vec2 along = vec2(sin(css), -cos(css));
  float line = abs(a_bounds.z * along.x) + abs(a_bounds.w * along.y);
  v_ramp = vec3(along / max(line, 1e-6), 0.5);
  v_stop[0] = premul(a_color0);
  v_stop[1] = premul(a_color1);
  for (int i = 0; i < 4; ++i) v_stop[i + 2] = premul(a_stop[i]);
  v_at0 = a_at0; v_at1 = a_at1;
#else
  if (a_gradient.w > 0.5) {
    float ang = radians(a_gradient.x);
    vec2 dir = vec2(sin(ang), -cos(ang));
    if (a_bounds.z > a_bounds.w) dir.y *= a_bounds.w / a_bounds.z; else dir.x *= a_bounds.z / max(a_bounds.w, 1e-6);
    dir /= max(length(dir), 1e-6);
    float d = abs(dir.x) > abs(dir.y) ? a_bounds.z : a_bounds.w;
    float span = a_gradient.z - a_gradient.y;
    float k = abs(span) > 1e-6 ? 1.0 / span : 1e6;
    v_ramp = vec3(dir / max(d, 1e-6) * k, (0.5 - a_gradient.y) * k);
  }
#endif
  gl_Position = to_clip_space(p);
}
)";

inline constexpr const char* kQuadFragment = R"(
in vec2 v_pos;
flat in vec4 v_shape;
flat in vec4 v_inner;
flat in vec4 v_clip, v_radii, v_inner_radii, v_color0, v_color1, v_border_color;
flat in vec3 v_ramp;
flat in float v_dither;
#ifdef STOPS
flat in vec4 v_stop[6];
flat in vec4 v_at0, v_at1;
#endif
out vec4 frag;
void main() {
  vec2 p = v_pos - v_shape.xy;
  float cov = clamp(0.5 - sd_rrect(p, v_shape.zw, v_radii) * u_scale, 0.0, 1.0) * clip_coverage(v_pos, v_clip);
  float t = clamp(dot(p, v_ramp.xy) + v_ramp.z, 0.0, 1.0);
#ifdef STOPS
  // Piecewise linear through the stops; a stop at the same place as the one
  // before it is a hard step.
  float at[6] = float[6](v_at0.x, v_at0.y, v_at0.z, v_at0.w, v_at1.x, v_at1.y);
  vec4 bg = v_stop[0];
  for (int i = 0; i < 5; ++i) {
    bg += (v_stop[i + 1] - v_stop[i]) * clamp((t - at[i]) / max(at[i + 1] - at[i], 1e-6), 0.0, 1.0);
  }
#else
  vec4 bg = mix(v_color0, v_color1, t);
#endif
  bg = dithered(bg, v_dither);
  float inner = clamp(0.5 - sd_rrect(v_pos - v_inner.xy, v_inner.zw, v_inner_radii) * u_scale, 0.0, 1.0);
  inner *= step(0.0, min(v_inner.z, v_inner.w) - 1e-4);
  vec4 over = v_border_color + bg * (1.0 - v_border_color.a);
  frag = mix(over, bg, inner) * cov;
}
)";

inline constexpr const char* kSpriteVertex = R"(
layout(location = 1) in vec4 a_bounds;
layout(location = 2) in vec4 a_uv;
layout(location = 3) in vec4 a_color;
layout(location = 4) in vec4 a_clip;
layout(location = 5) in vec4 a_radii;
layout(location = 6) in vec4 a_params;
#if defined(ROUNDED) || defined(CUTOUT)
layout(location = 7) in vec4 a_shape;  // the rounded mask's or the cut-out's box (radii: a_radii)
flat out vec4 v_shape;
#endif
out vec2 v_pos;
out vec2 v_local;
out vec2 v_uv;
flat out vec4 v_bounds, v_color, v_clip, v_radii, v_params;
void main() {
  vec2 a_unit = quad_corner();
  vec2 local = a_bounds.xy + a_unit * a_bounds.zw;
  vec2 c = a_bounds.xy + a_bounds.zw * 0.5;
  float s = sin(a_params.y), k = cos(a_params.y);
  vec2 d = local - c;
  vec2 p = c + vec2(d.x * k - d.y * s, d.x * s + d.y * k);
  v_pos = p;
  v_local = local;
  v_uv = mix(a_uv.xy, a_uv.zw, a_unit);
  v_bounds = a_bounds; v_color = a_color; v_clip = a_clip; v_radii = a_radii; v_params = a_params;
#if defined(ROUNDED) || defined(CUTOUT)
  v_shape = a_shape;
#endif
  gl_Position = to_clip_space(p);
}
)";

inline constexpr const char* kSpriteFragment = R"(
uniform sampler2D u_texture;
in vec2 v_pos;
in vec2 v_local;
in vec2 v_uv;
flat in vec4 v_bounds, v_color, v_clip, v_radii, v_params;
#if defined(ROUNDED) || defined(CUTOUT)
flat in vec4 v_shape;
#endif
out vec4 frag;
void main() {
  float cov = clip_coverage(v_pos, v_clip);
#ifdef ROUNDED
  cov *= rrect_coverage(v_local, v_shape, v_radii);
#endif
#ifdef CUTOUT
  cov *= 1.0 - rrect_coverage(v_pos, v_shape, v_radii);
#endif
  vec4 t = texture(u_texture, v_uv);
  // Mode 0: a coverage mask tinted with the colour; 1: premultiplied colour.
  frag = (v_params.x < 0.5 ? premul(v_color) * t.r : t * v_color.a) * cov;
}
)";

}  // namespace qh_gui::detail::shaders
