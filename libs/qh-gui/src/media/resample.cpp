// Separable resamplers (Lanczos-3 and triangle) over RGBA.
#include "qh_gui/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace qh_gui {
namespace {

constexpr double kLobes = 3;

// A kernel and the radius beyond which it is 0 (before widening).
struct Kernel {
  double (*weight)(double);
  double radius;
};

struct Taps {
  int first = 0;
  std::vector<float> weights;
};

// For each output index, the source taps and their normalised weights.
std::vector<Taps> make_taps(int src_len, int dst_len, Kernel kernel) {
  const double ratio = static_cast<double>(src_len) / dst_len;
  const double stretch = std::max(ratio, 1.0);
  const double support = kernel.radius * stretch;
  std::vector<Taps> taps(static_cast<std::size_t>(dst_len));
  for (int i = 0; i < dst_len; ++i) {
    const double centre = (i + 0.5) * ratio - 0.5;
    const int lo = std::max(0, static_cast<int>(std::floor(centre - support)) + 1);
    const int hi = std::min(src_len - 1, static_cast<int>(std::ceil(centre + support)) - 1);
    Taps& t = taps[static_cast<std::size_t>(i)];
    t.first = lo;
    double sum = 0;
    std::vector<double> w;
    for (int j = lo; j <= hi; ++j) {
      w.push_back(kernel.weight((j - centre) / stretch));
      sum += w.back();
    }
    if (w.empty() || sum == 0) {  // cannot happen for sane sizes; nearest pixel
      t.first = std::clamp(static_cast<int>(std::lround(centre)), 0, src_len - 1);
      t.weights = {1.0f};
      continue;
    }
    for (double v : w) t.weights.push_back(static_cast<float>(v / sum));
  }
  return taps;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// `src` resampled with `kernel`; with `premultiplied`, colour is kept at or
// below alpha (the Lanczos lobes can push it above).
Pixels resample(const Pixels& src, int width, int height, Kernel kernel, bool premultiplied) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (src.width <= 0 || src.height <= 0) return Pixels{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0)};
  if (width == src.width && height == src.height) return src;

  const auto sw = static_cast<std::size_t>(src.width);
  const auto sh = static_cast<std::size_t>(src.height);
  const auto dw = static_cast<std::size_t>(width);
  const auto dh = static_cast<std::size_t>(height);

  // Rows: sw × sh → dw × sh, kept in floats.
  const std::vector<Taps> xt = make_taps(src.width, width, kernel);
  std::vector<float> mid(dw * sh * 4);
  for (std::size_t y = 0; y < sh; ++y) {
    const std::uint8_t* row = src.rgba.data() + y * sw * 4;
    float* out = mid.data() + y * dw * 4;
    for (std::size_t x = 0; x < dw; ++x) {
      const Taps& t = xt[x];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const std::uint8_t* p = row + (static_cast<std::size_t>(t.first) + k) * 4;
        for (std::size_t c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
      }
      for (std::size_t c = 0; c < 4; ++c) out[x * 4 + c] = acc[c];
    }
  }

  // Columns: dw × sh → dw × dh.
  const std::vector<Taps> yt = make_taps(src.height, height, kernel);
  Pixels dst{width, height, std::vector<std::uint8_t>(dw * dh * 4)};
  for (std::size_t y = 0; y < dh; ++y) {
    const Taps& t = yt[y];
    std::uint8_t* out = dst.rgba.data() + y * dw * 4;
    for (std::size_t x = 0; x < dw; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float* p = mid.data() + ((static_cast<std::size_t>(t.first) + k) * dw + x) * 4;
        for (std::size_t c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
      }
      const std::uint8_t a = to_byte(acc[3]);
      out[x * 4 + 3] = a;
      for (std::size_t c = 0; c < 3; ++c) out[x * 4 + c] = premultiplied ? std::min(to_byte(acc[c]), a) : to_byte(acc[c]);
    }
  }
  return dst;
}

}  // namespace

double lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-9) return 1.0;
  if (x >= kLobes) return 0.0;
  const double px = std::numbers::pi * x;
  return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

double triangle(double x) {
  x = std::abs(x);
  return x < 1 ? 1 - x : 0.0;
}

Pixels resample_lanczos3(const Pixels& src, int width, int height) {
  return resample(src, width, height, Kernel{lanczos3, kLobes}, true);
}

Pixels resample_triangle(const Pixels& src, int width, int height) {
  return resample(src, width, height, Kernel{triangle, 1}, false);
}

}  // namespace qh_gui
