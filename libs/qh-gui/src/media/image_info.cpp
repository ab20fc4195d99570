// Format sniffing and header-only dimension reading for the picture formats.
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

#include "qh_base/try.hpp"
#include "qh_gui/image.hpp"

namespace qh_gui {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::unexpected<ImageError> fail(ImageErrorKind kind, std::string message) {
  return std::unexpected(ImageError{kind, std::move(message)});
}

bool starts_with(Bytes b, std::size_t at, const char* text) {
  const std::size_t n = std::strlen(text);
  return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

std::uint32_t be16(Bytes b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }
std::uint32_t be32(Bytes b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le16(Bytes b, std::size_t at) { return b[at] | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t le24(Bytes b, std::size_t at) { return le16(b, at) | (std::uint32_t{b[at + 2]} << 16); }
std::uint32_t le32(Bytes b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

std::expected<ImageInfo, ImageError> need(Bytes b, std::size_t n, ImageFormat f) {
  if (b.size() < n) return fail(ImageErrorKind::Truncated, "image header is truncated");
  return ImageInfo{f, 0, 0};
}

std::expected<ImageInfo, ImageError> jpeg_info(Bytes b) {
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return fail(ImageErrorKind::Corrupt, "JPEG marker expected");
    std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) break;  // end of image or scan before any frame header
    const std::uint32_t length = be16(b, at);
    if (length < 2) return fail(ImageErrorKind::Corrupt, "JPEG segment length is invalid");
    const bool frame_header = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame_header) {
      if (at + 7 > b.size()) break;
      return ImageInfo{ImageFormat::Jpeg, be16(b, at + 5), be16(b, at + 3)};
    }
    at += length;
  }
  return fail(ImageErrorKind::Truncated, "JPEG frame header not found");
}

std::expected<ImageInfo, ImageError> webp_info(Bytes b) {
  if (b.size() < 30) return fail(ImageErrorKind::Truncated, "image header is truncated");
  if (starts_with(b, 12, "VP8X")) return ImageInfo{ImageFormat::WebP, le24(b, 24) + 1, le24(b, 27) + 1};
  if (starts_with(b, 12, "VP8L")) {
    if (b[20] != 0x2F) return fail(ImageErrorKind::Corrupt, "WebP lossless signature is missing");
    const std::uint32_t bits = le32(b, 21);
    return ImageInfo{ImageFormat::WebP, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (starts_with(b, 12, "VP8 ")) {
    if (b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A)
      return fail(ImageErrorKind::Corrupt, "WebP start code is missing");
    return ImageInfo{ImageFormat::WebP, le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
  }
  return fail(ImageErrorKind::Corrupt, "WebP chunk is unknown");
}

std::expected<ImageInfo, ImageError> bmp_info(Bytes b) {
  if (b.size() < 26) return fail(ImageErrorKind::Truncated, "image header is truncated");
  if (le32(b, 14) == 12) return ImageInfo{ImageFormat::Bmp, le16(b, 18), le16(b, 20)};
  const auto w = static_cast<std::int32_t>(le32(b, 18));
  const auto h = static_cast<std::int32_t>(le32(b, 22));  // negative: rows top first
  if (w < 0 || h == INT32_MIN) return fail(ImageErrorKind::Corrupt, "BMP dimensions are invalid");
  return ImageInfo{ImageFormat::Bmp, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(std::abs(h))};
}

}  // namespace

std::expected<ImageFormat, ImageError> sniff_image_format(Bytes b) {
  if (b.size() >= 4 && b[0] == 0x89 && starts_with(b, 1, "PNG")) return ImageFormat::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
  if (starts_with(b, 0, "GIF8")) return ImageFormat::Gif;
  if (starts_with(b, 0, "RIFF") && starts_with(b, 8, "WEBP")) return ImageFormat::WebP;
  if (starts_with(b, 0, "BM")) return ImageFormat::Bmp;
  return fail(ImageErrorKind::UnknownFormat, "image format is not recognised");
}

std::expected<ImageInfo, ImageError> read_image_info(Bytes b) {
  auto format = QH_TRY(sniff_image_format(b));
  switch (format) {
    case ImageFormat::Png: {
      auto ok = need(b, 24, ImageFormat::Png);
      if (!ok) return ok;
      if (!starts_with(b, 12, "IHDR")) return fail(ImageErrorKind::Corrupt, "PNG header chunk is missing");
      return ImageInfo{ImageFormat::Png, be32(b, 16), be32(b, 20)};
    }
    case ImageFormat::Gif: {
      auto ok = need(b, 10, ImageFormat::Gif);
      if (!ok) return ok;
      return ImageInfo{ImageFormat::Gif, le16(b, 6), le16(b, 8)};
    }
    case ImageFormat::Jpeg: return jpeg_info(b);
    case ImageFormat::WebP: return webp_info(b);
    case ImageFormat::Bmp: return bmp_info(b);
  }
  return fail(ImageErrorKind::UnknownFormat, "image format is not recognised");
}

std::expected<void, ImageError> check_image_limits(const ImageInfo& info, const ImageLimits& limits) {
  const std::uint64_t pixels = std::uint64_t{info.width} * info.height;
  if (info.width > limits.max_side || info.height > limits.max_side || pixels > limits.max_pixels) {
    return fail(ImageErrorKind::TooLarge,
                fmt::format("image of {}x{} pixels exceeds the limit of {} pixels or {} px a side", info.width,
                            info.height, limits.max_pixels, limits.max_side));
  }
  if (info.width == 0 || info.height == 0) return fail(ImageErrorKind::Corrupt, "image has no pixels");
  return {};
}

void premultiply(std::span<std::uint8_t> rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    if (a == 255) continue;
    for (std::size_t c = 0; c < 3; ++c) rgba[i + c] = static_cast<std::uint8_t>((rgba[i + c] * a + 127) / 255);
  }
}

std::shared_ptr<const RenderImage> to_render_image(Pixels pixels) {
  return RenderImage::from_premultiplied(pixels.width, pixels.height, std::move(pixels.rgba));
}

}  // namespace qh_gui
