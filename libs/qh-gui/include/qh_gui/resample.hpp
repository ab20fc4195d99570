// Lanczos-3 resampling of premultiplied RGBA pictures (separable: rows, then
// columns). The kernel is sinc(x)·sinc(x/3) for |x| < 3, widened by the scale
// factor when shrinking so that every source pixel counts; weights that fall
// outside the picture are dropped and the rest renormalised.
//
//   qh_gui::Pixels small = qh_gui::resample_lanczos3(big, 64, 64);
#pragma once

#include "qh_gui/image.hpp"

namespace qh_gui {

// The kernel itself: sinc(x)·sinc(x/3) for |x| < 3, else 0.
[[nodiscard]] double lanczos3(double x);

// `src` resampled to `width` × `height` (each at least 1). Colour channels stay
// at or below alpha, so the result is valid premultiplied RGBA.
[[nodiscard]] Pixels resample_lanczos3(const Pixels& src, int width, int height);

}  // namespace qh_gui
