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

// The scans of a JPEG up to its end: each start-of-scan segment is followed by
// entropy-coded data that runs to the next marker other than a restart.
std::uint64_t jpeg_scans(Bytes b) {
  std::uint64_t scans = 0;
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) {  // the decoder skips stray bytes up to the next marker (with a warning)
      const void* next = std::memchr(b.data() + at, 0xFF, b.size() - at);
      if (next == nullptr) break;
      at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - b.data());
      continue;
    }
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0x00) continue;  // a stuffed byte is no marker: skipped as stray
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9) break;
    const std::uint32_t length = be16(b, at);
    if (length < 2) break;
    at += length;
    if (marker != 0xDA) continue;
    ++scans;
    while (at + 1 < b.size() && !(b[at] == 0xFF && b[at + 1] != 0 && (b[at + 1] < 0xD0 || b[at + 1] > 0xD7))) {
      const void* next = std::memchr(b.data() + at + 1, 0xFF, b.size() - at - 1);
      at = next != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - b.data()) : b.size();
    }
  }
  return scans;
}

// The sub-blocks that follow a GIF block's header, up to the empty one.
std::size_t skip_gif_sub_blocks(Bytes b, std::size_t at) {
  while (at < b.size()) {
    const std::size_t n = b[at];
    at += 1 + n;
    if (n == 0) break;
  }
  return at;
}

// Pixels a GIF's frames handle, the screen's and the frame's each time, over
// its first `max_frames` frames (as far as the file goes).
std::uint64_t gif_work(Bytes b, std::size_t max_frames) {
  if (b.size() < 13) return 0;
  const std::uint64_t screen = std::uint64_t{le16(b, 6)} * le16(b, 8);
  std::size_t at = 13;
  if ((b[10] & 0x80) != 0) at += 3u << ((b[10] & 7) + 1);
  std::uint64_t work = 0;
  std::size_t frames = 0;
  while (at < b.size() && frames < max_frames) {
    if (b[at] == 0x21) {
      at = skip_gif_sub_blocks(b, at + 2);
    } else if (b[at] == 0x2C && at + 10 <= b.size()) {
      work += screen + std::uint64_t{le16(b, at + 5)} * le16(b, at + 7);
      ++frames;
      const std::uint8_t packed = b[at + 9];
      at += 10;
      if ((packed & 0x80) != 0) at += 3u << ((packed & 7) + 1);
      at = skip_gif_sub_blocks(b, at + 1);
    } else {
      break;  // the trailer, or what the decoder refuses
    }
  }
  return work;
}

}  // namespace

std::expected<void, ImageError> check_image_work(Bytes b, const ImageLimits& limits) {
  if (limits.stop && limits.stop()) return fail(ImageErrorKind::Corrupt, "image decoding was stopped");
  const auto format = sniff_image_format(b);
  if (format && *format == ImageFormat::Jpeg) {
    if (const std::uint64_t scans = jpeg_scans(b); scans > limits.max_jpeg_scans) {
      return fail(ImageErrorKind::TooLarge,
                  fmt::format("JPEG has {} scans, more than the limit of {}", scans, limits.max_jpeg_scans));
    }
  }
  if (format && *format == ImageFormat::Gif) {
    if (const std::uint64_t work = gif_work(b, limits.max_frames); work > limits.max_gif_work) {
      return fail(ImageErrorKind::TooLarge, fmt::format("GIF frames handle {} pixels, more than the limit of {}",
                                                        work, limits.max_gif_work));
    }
  }
  return {};
}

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

}  // namespace qh_gui
