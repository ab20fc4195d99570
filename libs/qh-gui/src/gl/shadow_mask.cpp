// The blur of a rounded rectangle: exact error functions along x, numeric
// integration along y near the corners.
#include "shadow_mask.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qh_gui::detail {

namespace {

float coverage(float px, float py, const ShadowShape& s) {
  const float hx = s.width / 2;
  const float hy = s.height / 2;
  const float sigma = s.sigma;
  const float k = 1.0f / (sigma * std::numbers::sqrt2_v<float>);
  const float corner = px < 0 ? (py < 0 ? s.radii[0] : s.radii[3]) : (py < 0 ? s.radii[1] : s.radii[2]);
  const auto along = [&](float x, float h) { return 0.5f * (std::erf((x + h) * k) - std::erf((x - h) * k)); };
  if (std::fabs(px) + 3 * sigma <= hx - corner || std::fabs(py) + 3 * sigma <= hy - corner) {
    return along(px, hx) * along(py, hy);
  }
  const float start = std::clamp(-3 * sigma, py - hy, py + hy);
  const float end = std::clamp(3 * sigma, py - hy, py + hy);
  constexpr int kSteps = 24;
  const float dy = (end - start) / kSteps;
  const float norm = 1.0f / (std::sqrt(2 * std::numbers::pi_v<float>) * sigma);
  float sum = 0;
  for (int i = 0; i < kSteps; ++i) {
    const float y = start + (static_cast<float>(i) + 0.5f) * dy;
    const float row = py - y;
    const float delta = std::min(hy - corner - std::fabs(row), 0.0f);
    const float curved = hx - corner + std::sqrt(std::max(0.0f, corner * corner - delta * delta));
    sum += along(px, curved) * std::exp(-(y * y) / (2 * sigma * sigma)) * norm * dy;
  }
  return sum;
}

}  // namespace

ShadowMask make_shadow_mask(const ShadowShape& shape) {
  ShadowMask m;
  m.margin = 3 * shape.sigma;
  m.step = std::clamp(std::floor(shape.sigma / 2), 1.0f, 16.0f);
  m.width = static_cast<int>(std::ceil((shape.width + 2 * m.margin) / m.step));
  m.height = static_cast<int>(std::ceil((shape.height + 2 * m.margin) / m.step));
  m.pixels.resize(static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height));
  const float cx = shape.width / 2 + m.margin;
  const float cy = shape.height / 2 + m.margin;
  for (int y = 0; y < m.height; ++y) {
    for (int x = 0; x < m.width; ++x) {
      const float a = coverage((static_cast<float>(x) + 0.5f) * m.step - cx, (static_cast<float>(y) + 0.5f) * m.step - cy,
                               shape);
      m.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(m.width) + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(std::lround(std::clamp(a, 0.0f, 1.0f) * 255.0f));
    }
  }
  return m;
}

}  // namespace qh_gui::detail
