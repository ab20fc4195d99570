// The splash's pictures: the logo composed on its glow for a display scale,
// and the progress bar's filled segment.
#include <algorithm>
#include <cmath>

#include <qh_gui/image.hpp>
#include <qh_gui/resample.hpp>

#include "qh_ui/assets.hpp"
#include "qh_ui/fx.hpp"
#include "qh_ui/images.hpp"
#include "qh_ui/splash_paint.hpp"
#include "qh_ui/widgets/color.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::splash {
namespace {

int nearest(double v) { return static_cast<int>(std::lround(v)); }

std::optional<qh_gui::Pixels> decode_asset(std::string_view path) {
  const auto file = assets::Assets::get(path);
  if (!file) return std::nullopt;
  auto pixels = qh_gui::decode_image(file->contents);
  if (!pixels) return std::nullopt;
  return std::move(*pixels);
}

// Source-over of premultiplied `src` onto `dst` at (x, y); pixels outside are skipped.
void blend_over(qh_gui::Pixels& dst, const qh_gui::Pixels& src, int x, int y) {
  for (int sy = 0; sy < src.height; ++sy) {
    const int dy = y + sy;
    if (dy < 0 || dy >= dst.height) continue;
    for (int sx = 0; sx < src.width; ++sx) {
      const int dx = x + sx;
      if (dx < 0 || dx >= dst.width) continue;
      const std::uint8_t* s = &src.rgba[static_cast<std::size_t>((sy * src.width + sx) * 4)];
      std::uint8_t* d = &dst.rgba[static_cast<std::size_t>((dy * dst.width + dx) * 4)];
      const double keep = 1.0 - s[3] / 255.0;
      for (int c = 0; c < 4; ++c) {
        d[c] = static_cast<std::uint8_t>(std::clamp(std::lround(s[c] + d[c] * keep), 0L, 255L));
      }
    }
  }
}

}  // namespace

std::shared_ptr<const qh_gui::RenderImage> build_logo(float scale) {
  auto glow = decode_asset("fx/logo-glow-splash.png");
  auto logo = decode_asset("images/logo.png");
  if (!glow || !logo) return nullptr;
  const int side = std::max(nearest(208.0 * scale), 1);
  qh_gui::Pixels canvas = qh_gui::resample_lanczos3(*glow, side, side);
  const double w = std::max(logo->width, 1);
  const double h = std::max(logo->height, 1);
  const double f = std::min(128.0 / w, 128.0 / h);
  const qh_gui::Pixels fitted = qh_gui::resample_lanczos3(*logo, std::max(nearest(scale * w * f), 1),
                                                          std::max(nearest(scale * h * f), 1));
  blend_over(canvas, fitted, nearest(((128 - w * f) / 2 + 40) * scale), nearest(((128 - h * f) / 2 + 40) * scale));
  return images::to_render_image(std::move(canvas));
}

void paint_progress_fill(qh_gui::Scene& scene, const qh_gui::Bounds& b, float sweep, float fraction, bool error) {
  using widgets::Color;
  const float start = sweep * b.width;
  const float end = (sweep + fraction) * b.width;
  const float length = end - start;
  scene.push_clip(b);
  if (end > start) {
    const auto glow = widgets::outer_shadows({{0, 0, 8, 0, palette::kAccent.at(0.4f)}});
    scene.push_box_shadow({b.x + start, b.y, length, b.height}, qh_gui::Corners::all(4), glow.front());
  }
  const float vs = std::max(start, 0.0f);
  const float ve = std::min(b.width, end);
  const float u = ve - vs;
  if (length > 0 && u > 0) {
    const qh_gui::Bounds visible{b.x + vs, b.y, u, b.height};
    const qh_gui::Corners radii = qh_gui::Corners::all(std::min(u / 2, 4.0f));
    auto position = [&](float q) { return (q * length + start - vs) / u; };
    auto quad = [&](widgets::GradientStop s0, widgets::GradientStop s1) {
      scene.push_quad({.bounds = visible,
                       .background = fx::gradient_for_box(90, s0, s1, visible.width, visible.height),
                       .corner_radii = radii});
    };
    if (error) {
      quad({palette::kDanger, position(0)}, {palette::kDangerDark, position(1)});
    } else {
      quad({palette::kAccent, position(0)}, {palette::kAccentLight, position(0.5f)});
      quad({palette::kWarning.at(0), position(0.5f)}, {palette::kWarning, position(1)});
    }
  }
  scene.pop_clip();
}

}  // namespace qh_ui::splash
