// Shadow masks computed on the CPU once per shape and cached as textures:
// the Gaussian blur of a rounded rectangle, sampled on a grid as coarse as the
// blur allows (a blurred edge has no detail finer than its deviation) and
// smoothed back by the texture's bilinear filter.
#pragma once

#include <cstdint>
#include <vector>

namespace qh_gui::detail {

struct ShadowShape {
  // Device pixels, quantised by the caller so that equal shadows share a mask.
  float width = 0;
  float height = 0;
  float radii[4] = {0, 0, 0, 0};  // top-left, top-right, bottom-right, bottom-left
  float sigma = 1;
};

struct ShadowMask {
  int width = 0;     // texels
  int height = 0;
  float step = 1;    // device pixels per texel
  float margin = 0;  // device pixels the mask reaches beyond the shape on each side
  std::vector<std::uint8_t> pixels;
};

[[nodiscard]] ShadowMask make_shadow_mask(const ShadowShape& shape);

}  // namespace qh_gui::detail
