// Glyph coverage corrected for the text colour's luminance, as Skia does on
// Linux in Chromium (a gamma of 1.2 and a contrast of 0.2): the blend of a
// coverage in the encoded colour space is made to look as the blend in a
// space of that gamma would, guessing the ground as the inverse of the text's
// luminance, after the contrast has lifted partial coverage.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "qh_gui/scene.hpp"

namespace qh_gui {

namespace {

constexpr float kGamma = 1.2f;
constexpr float kContrast = 0.2f;
constexpr int kSteps = 8;

using Table = std::array<std::uint8_t, 256>;

Table make_table(int step) {
  // The step's luminance, its three bits repeated over the byte.
  const auto level = static_cast<unsigned>(step << 5 | step << 2 | step >> 1);
  const float src = static_cast<float>(level) / 255.0f;
  const float dst = 1.0f - src;
  const float lin_src = std::pow(src, kGamma), lin_dst = std::pow(dst, kGamma);
  // The contrast fades out as the text gets lighter.
  const float contrast = kContrast * lin_dst;
  Table t{};
  for (int i = 0; i < 256; ++i) {
    const float raw = static_cast<float>(i) / 255.0f;
    const float a = raw + (1.0f - raw) * contrast * raw;
    float out = a;
    // Text as light as its ground gets the contrast only.
    if (std::fabs(src - dst) >= 1.0f / 256.0f) {
      const float blended = std::pow(lin_src * a + (1.0f - a) * lin_dst, 1.0f / kGamma);
      out = (blended - dst) / (src - dst);
    }
    t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::lround(255.0f * std::clamp(out, 0.0f, 1.0f)));
  }
  return t;
}

const std::array<Table, kSteps>& tables() {
  static const std::array<Table, kSteps> all = [] {
    std::array<Table, kSteps> t{};
    for (int s = 0; s < kSteps; ++s) t[static_cast<std::size_t>(s)] = make_table(s);
    return t;
  }();
  return all;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

std::uint8_t text_luminance_step(Rgba color) {
  // Rec. 709 weights on the encoded channels, in 1/256ths.
  const unsigned lum = (to_byte(color.r) * 54u + to_byte(color.g) * 183u + to_byte(color.b) * 19u) >> 8;
  return static_cast<std::uint8_t>(lum >> 5);
}

std::uint8_t text_coverage(std::uint8_t luminance_step, std::uint8_t coverage) {
  if (luminance_step >= kSteps) return coverage;
  return tables()[luminance_step][coverage];
}

}  // namespace qh_gui
