// Resampling of RGBA pictures (separable: rows, then columns), with two
// kernels:
// - Lanczos-3, sinc(x)·sinc(x/3) for |x| < 3: sharp, for photographs and logos;
// - triangle (tent), 1 - |x| for |x| < 1: bilinear when enlarging, a box-like
//   average when reducing, never ringing.
// Either kernel is widened by the scale factor when shrinking so that every
// source pixel counts; weights that fall outside the picture are dropped and
// the rest renormalised. Intermediate values stay in floats.
//
//   qh_gui::Pixels small = qh_gui::resample_lanczos3(big, 64, 64);
//   qh_gui::Pixels face = qh_gui::resample_triangle(blown_up, 76, 76);
#pragma once

#include "qh_gui/image.hpp"

namespace qh_gui {

// The kernel itself: sinc(x)·sinc(x/3) for |x| < 3, else 0.
[[nodiscard]] double lanczos3(double x);

// `src` resampled to `width` × `height` (each at least 1). Colour channels stay
// at or below alpha, so the result is valid premultiplied RGBA.
[[nodiscard]] Pixels resample_lanczos3(const Pixels& src, int width, int height);

// The triangle kernel: 1 - |x| for |x| < 1, else 0.
[[nodiscard]] double triangle(double x);

// `src` resampled to `width` × `height` (each at least 1) with the triangle
// kernel. Its weights are never negative, so straight and premultiplied RGBA
// both stay valid; a reduction by a whole factor k averages k × k blocks with
// tent weights reaching one block into each neighbour.
[[nodiscard]] Pixels resample_triangle(const Pixels& src, int width, int height);

}  // namespace qh_gui
