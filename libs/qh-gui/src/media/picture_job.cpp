// A picture from outside decoded and fitted to its box, in this process: the
// work the decoding helper does (picture_child.cpp runs it there).
#include "qh_gui/picture_job.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "qh_base/try.hpp"
#include "qh_gui/gif_frames.hpp"
#include "qh_gui/resample.hpp"
#include "qh_gui/svg.hpp"

namespace qh_gui {
namespace {

std::unexpected<ImageError> refuse(ImageErrorKind kind, std::string message) {
  return std::unexpected(ImageError{kind, std::move(message)});
}

ImageError from_svg(const SvgError& e) {
  return ImageError{e.kind == SvgErrorKind::TooLarge ? ImageErrorKind::TooLarge : ImageErrorKind::Corrupt, e.message};
}

bool stop_asked(const ImageLimits& limits) { return limits.stop && limits.stop(); }

std::uint64_t pixel_count(const Pixels& p) {
  return static_cast<std::uint64_t>(p.width) * static_cast<std::uint64_t>(p.height);
}

int at_least_one(double v) { return std::max(1, static_cast<int>(std::lround(v))); }

Pixels crop_pixels(const Pixels& src, int x, int y, int w, int h) {
  Pixels out{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)};
  for (int row = 0; row < h; ++row) {
    const auto* from = src.rgba.data() + (static_cast<std::size_t>(y + row) * static_cast<std::size_t>(src.width) +
                                          static_cast<std::size_t>(x)) * 4;
    std::copy_n(from, static_cast<std::size_t>(w) * 4, out.rgba.data() + static_cast<std::size_t>(row * w) * 4);
  }
  return out;
}

// Contain, Cover and Fill (Lanczos-3) for a box of `width` × `height`, each
// side at least one pixel.
Pixels fit_lanczos(const Pixels& src, int width, int height, PictureFit fit) {
  const double w = std::max(1, src.width), h = std::max(1, src.height);
  const double bw = std::max(1, width), bh = std::max(1, height);
  switch (fit) {
    case PictureFit::Contain: {
      const double scale = std::min({bw / w, bh / h, 1.0});
      if (scale >= 1.0) return src;
      return resample_lanczos3(src, at_least_one(w * scale), at_least_one(h * scale));
    }
    case PictureFit::Cover: {
      const double scale = std::max(bw / w, bh / h);
      const int cw = std::min(src.width, at_least_one(bw / scale)), ch = std::min(src.height, at_least_one(bh / scale));
      Pixels part = cw == src.width && ch == src.height ? src : crop_pixels(src, (src.width - cw) / 2, (src.height - ch) / 2, cw, ch);
      if (part.width == width && part.height == height) return part;
      return resample_lanczos3(part, std::max(1, width), std::max(1, height));
    }
    case PictureFit::Fill:
      if (src.width == width && src.height == height) return src;
      return resample_lanczos3(src, std::max(1, width), std::max(1, height));
    case PictureFit::Square: break;
  }
  return src;
}

// The centred square, nearest neighbour to side × side.
Pixels square(const Pixels& src, int side) {
  const int s = std::max(1, std::min(src.width, src.height));
  const int ox = (src.width - s) / 2;
  const int oy = (src.height - s) / 2;
  const int out_side = std::max(1, side);
  if (s == out_side && src.width == src.height) return src;
  Pixels out{out_side, out_side, std::vector<std::uint8_t>(static_cast<std::size_t>(out_side) * static_cast<std::size_t>(out_side) * 4)};
  for (int y = 0; y < out_side; ++y) {
    const int sy = oy + std::min(s - 1, static_cast<int>((static_cast<std::int64_t>(y) * s) / out_side));
    for (int x = 0; x < out_side; ++x) {
      const int sx = ox + std::min(s - 1, static_cast<int>((static_cast<std::int64_t>(x) * s) / out_side));
      const std::size_t from = (static_cast<std::size_t>(sy) * static_cast<std::size_t>(src.width) + static_cast<std::size_t>(sx)) * 4;
      const std::size_t to = (static_cast<std::size_t>(y) * static_cast<std::size_t>(out_side) + static_cast<std::size_t>(x)) * 4;
      std::copy_n(src.rgba.begin() + static_cast<std::ptrdiff_t>(from), 4, out.rgba.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  return out;
}

// The frames of an animated GIF, each fitted as it is read; nothing when
// fewer than two fit the scaled pixel budget (the caller then shows a still).
std::optional<PictureFrames> animation(std::span<const std::uint8_t> bytes, const PictureJob& job) {
  PictureFrames out;
  std::uint64_t budget = job.limits.max_total_pixels;
  bool abandoned = false;
  auto read = read_gif_frames(bytes, job.limits, [&](const Pixels& frame, std::chrono::milliseconds delay) {
    Pixels scaled = fit_picture(frame, job.fit, job.width, job.height);
    const std::uint64_t px = pixel_count(scaled);
    if (px > budget && !out.frames.empty()) {
      abandoned = true;
      return false;
    }
    budget = px > budget ? 0 : budget - px;
    out.natural_width = static_cast<std::uint32_t>(frame.width);
    out.natural_height = static_cast<std::uint32_t>(frame.height);
    out.frames.push_back(std::move(scaled));
    out.delays.push_back(delay);
    return true;
  });
  if (!read || abandoned || out.frames.size() < 2 || out.natural_width == 0 || out.natural_height == 0) return std::nullopt;
  return out;
}

}  // namespace

Pixels fit_picture(const Pixels& pixels, PictureFit fit, std::uint32_t width, std::uint32_t height) {
  const int w = static_cast<int>(std::min<std::uint32_t>(width, INT32_MAX));
  const int h = static_cast<int>(std::min<std::uint32_t>(height, INT32_MAX));
  switch (fit) {
    case PictureFit::Contain:
    case PictureFit::Cover:
    case PictureFit::Fill: return fit_lanczos(pixels, w, h, fit);
    case PictureFit::Square: return square(pixels, w);
  }
  return pixels;
}

std::expected<void, ImageError> check_picture(std::span<const std::uint8_t> bytes, const PictureJob& job) {
  if (job.source == PictureSource::Svg) {
    if (auto ok = check_svg(bytes, static_cast<int>(job.svg_width), static_cast<int>(job.svg_height), job.limits); !ok)
      return std::unexpected(from_svg(ok.error()));
    return {};
  }
  const auto info = QH_TRY(read_image_info(bytes));
  QH_TRY_VOID(check_image_limits(info, job.limits));
  return check_image_work(bytes, job.limits);
}

std::expected<PictureFrames, ImageError> decode_picture(std::span<const std::uint8_t> bytes, const PictureJob& job) {
  PictureFrames out;
  if (job.source == PictureSource::Svg) {
    auto drawn = rasterize_svg(bytes, static_cast<int>(job.svg_width), static_cast<int>(job.svg_height), job.limits);
    if (!drawn) return std::unexpected(from_svg(drawn.error()));
    if (drawn->width <= 0 || drawn->height <= 0) return refuse(ImageErrorKind::Corrupt, "SVG has no pixels");
    out.natural_width = static_cast<std::uint32_t>(drawn->width);
    out.natural_height = static_cast<std::uint32_t>(drawn->height);
    out.frames.push_back(fit_picture(*drawn, job.fit, job.width, job.height));
    return out;
  }
  // Over a bound, the picture fails whole rather than as a still.
  QH_TRY_VOID(check_picture(bytes, job));
  if (job.animate && sniff_image_format(bytes) == ImageFormat::Gif) {
    if (auto frames = animation(bytes, job)) return std::move(*frames);
  }
  auto still = QH_TRY(decode_image(bytes, job.limits));
  if (still.width <= 0 || still.height <= 0) return refuse(ImageErrorKind::Corrupt, "image has no pixels");
  if (stop_asked(job.limits)) return refuse(ImageErrorKind::Corrupt, "image decoding was stopped");
  out.natural_width = static_cast<std::uint32_t>(still.width);
  out.natural_height = static_cast<std::uint32_t>(still.height);
  out.frames.push_back(fit_picture(still, job.fit, job.width, job.height));
  return out;
}

std::uint64_t picture_memory_bound(const ImageLimits& limits) {
  // The decoded surface, its RGBA copy, the premultiplied pixels and a
  // scaled or cropped copy, with room for the resampler's rows; a GIF's
  // canvas, its saved copy and indices fit within the same.
  constexpr std::uint64_t kProgram = 384ull << 20;
  return kProgram + 24 * limits.max_pixels;
}

}  // namespace qh_gui
