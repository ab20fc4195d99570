// The play panel's pictures made by hand: the skin's face blown up, resized
// with a triangle filter and rounded, and the title's gradient colours.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "qh_ui/views/play.hpp"

namespace qh_ui::views::play {
namespace {

constexpr int kBlock = 10;  // one face pixel, in pixels of the blown-up face
constexpr int kBig = 8 * kBlock;

// One pass of a separable triangle filter along rows (`horizontal`) or
// columns; the filter widens with the reduction so that every source pixel
// counts. Straight RGBA in and out.
std::vector<float> triangle_pass(const std::vector<float>& src, int sw, int sh, int dw, int dh, bool horizontal) {
  const int src_len = horizontal ? sw : sh;
  const int dst_len = horizontal ? dw : dh;
  const double ratio = static_cast<double>(src_len) / dst_len;
  const double support = std::max(ratio, 1.0);
  std::vector<float> out(static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh) * 4, 0.0f);
  for (int d = 0; d < dst_len; ++d) {
    const double centre = (d + 0.5) * ratio;
    const int first = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int last = std::min(src_len - 1, static_cast<int>(std::ceil(centre + support)));
    std::vector<double> weights;
    double total = 0;
    for (int s = first; s <= last; ++s) {
      const double w = std::max(0.0, 1.0 - std::abs(s + 0.5 - centre) / support);
      weights.push_back(w);
      total += w;
    }
    if (total <= 0) continue;
    const int others = horizontal ? dh : dw;
    for (int o = 0; o < others; ++o) {
      double acc[4] = {0, 0, 0, 0};
      for (int s = first; s <= last; ++s) {
        const int x = horizontal ? s : o;
        const int y = horizontal ? o : s;
        const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(sw) + x) * 4;
        const double w = weights[static_cast<std::size_t>(s - first)];
        for (int c = 0; c < 4; ++c) acc[c] += w * src[i + c];
      }
      const int x = horizontal ? d : o;
      const int y = horizontal ? o : d;
      const std::size_t j = (static_cast<std::size_t>(y) * static_cast<std::size_t>(dw) + x) * 4;
      for (int c = 0; c < 4; ++c) out[j + c] = static_cast<float>(acc[c] / total);
    }
  }
  return out;
}

}  // namespace

qh_gui::Pixels face_pixels(const std::array<std::uint8_t, 256>& face, float scale) {
  std::vector<float> big(static_cast<std::size_t>(kBig) * kBig * 4);
  for (int y = 0; y < kBig; ++y) {
    for (int x = 0; x < kBig; ++x) {
      const std::size_t from = (static_cast<std::size_t>(y / kBlock) * 8 + static_cast<std::size_t>(x / kBlock)) * 4;
      const std::size_t to = (static_cast<std::size_t>(y) * kBig + static_cast<std::size_t>(x)) * 4;
      for (std::size_t c = 0; c < 4; ++c) big[to + c] = face[from + c];
    }
  }
  const int n = std::max(static_cast<int>(std::lround(76.0 * static_cast<double>(scale))), 1);
  const std::vector<float> wide = triangle_pass(big, kBig, kBig, n, kBig, true);
  const std::vector<float> small = triangle_pass(wide, n, kBig, n, n, false);

  qh_gui::Pixels out{.width = n, .height = n, .rgba = std::vector<std::uint8_t>(static_cast<std::size_t>(n) * n * 4)};
  for (std::size_t i = 0; i < small.size(); ++i) {
    out.rgba[i] = static_cast<std::uint8_t>(std::clamp(std::lround(small[i]), 0L, 255L));
  }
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
  const widgets::Color first = widgets::Color::hex(0xFAFAFA);
  const widgets::Color last = widgets::Color::hex(0xA1A1AA);
  if (t <= 0) return first;
  if (t > 1) return last;
  return widgets::mix_color(first, last, static_cast<float>(t));
}

}  // namespace qh_ui::views::play
