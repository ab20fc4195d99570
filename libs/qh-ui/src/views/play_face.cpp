// The play panel's pictures made by hand: the skin's face blown up, resized
// with a triangle filter and rounded, and the title's gradient colours.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <qh_gui/resample.hpp>

#include "qh_ui/views/play.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::views::play {
namespace {

constexpr int kBlock = 10;  // one face pixel, in pixels of the blown-up face
constexpr int kBig = 8 * kBlock;

}  // namespace

qh_gui::Pixels face_pixels(const std::array<std::uint8_t, 256>& face, float scale) {
  qh_gui::Pixels big{.width = kBig, .height = kBig, .rgba = std::vector<std::uint8_t>(static_cast<std::size_t>(kBig) * kBig * 4)};
  for (int y = 0; y < kBig; ++y) {
    for (int x = 0; x < kBig; ++x) {
      const std::size_t from = (static_cast<std::size_t>(y / kBlock) * 8 + static_cast<std::size_t>(x / kBlock)) * 4;
      const std::size_t to = (static_cast<std::size_t>(y) * kBig + static_cast<std::size_t>(x)) * 4;
      for (std::size_t c = 0; c < 4; ++c) big.rgba[to + c] = face[from + c];
    }
  }
  const int n = std::max(static_cast<int>(std::lround(76.0 * static_cast<double>(scale))), 1);
  // Straight RGBA through the triangle filter, whose support grows with the reduction.
  qh_gui::Pixels out = qh_gui::resample_triangle(big, n, n);
  // Rounded corners: coverage of the corner circle, with half a pixel of smoothing.
  const double r = 12.0 * static_cast<double>(scale);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double px = x + 0.5;
      const double py = y + 0.5;
      const bool left = px < r;
      const bool right = px > n - r;
      const bool top = py < r;
      const bool bottom = py > n - r;
      if (!(left || right) || !(top || bottom)) continue;
      const double cx = left ? r : n - r;
      const double cy = top ? r : n - r;
      const double coverage = std::clamp(r - std::hypot(px - cx, py - cy) + 0.5, 0.0, 1.0);
      std::uint8_t& a = out.rgba[(static_cast<std::size_t>(y) * n + static_cast<std::size_t>(x)) * 4 + 3];
      a = static_cast<std::uint8_t>(std::clamp(std::lround(a * coverage), 0L, 255L));
    }
  }
  return out;
}

widgets::Color title_color_at(float centre_x) {
  constexpr double kW = 310;
  constexpr double kH = 22;
  const double a = 135.0 * std::numbers::pi / 180.0;
  const double t =
      ((centre_x - kW / 2) * std::sin(a)) / std::max(std::abs(std::cos(a)) * kH + std::abs(std::sin(a)) * kW,
                                                     1.1920929e-7) +
      0.5;
  const widgets::Color first = palette::kText;
  const widgets::Color last = palette::kMuted;
  if (t <= 0) return first;
  if (t > 1) return last;
  return widgets::mix_color(first, last, static_cast<float>(t));
}

}  // namespace qh_ui::views::play
