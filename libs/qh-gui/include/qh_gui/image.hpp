// Picture decoding: PNG, JPEG, GIF, WebP and BMP from memory into premultiplied
// RGBA, with the picture's dimensions read from its header first so that an
// oversize picture is refused before any pixel memory is taken.
//
//   auto pic = qh_gui::decode_image(bytes);                 // any thread (the background pool)
//   if (!pic) log(pic.error().message);
//   auto img = qh_gui::to_render_image(*pic);               // for an ImageSprite
//
//   auto anim = qh_gui::decode_gif(bytes);                  // every frame, composed, with delays
//
// Limits: at most 40 megapixels and 16,384 px a side (ImageLimits). A GIF is
// also checked frame by frame, and its frames together stay under
// `max_total_pixels`. The work of a decode is bounded too, not only its size
// (a small file can ask for minutes): a JPEG's scans, a GIF's pixels composed
// over all its frames and an SVG's shapes, lines and painted area are counted
// from the file before any pixel is decoded, and `stop` ends a decode that is
// no longer wanted or past its time. A picture over a bound fails as TooLarge.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qh_gui/scene.hpp"

namespace qh_gui {

enum class ImageFormat : std::uint8_t { Png, Jpeg, Gif, WebP, Bmp };

enum class ImageErrorKind : std::uint8_t {
  UnknownFormat,  // the first bytes match none of the formats
  Truncated,      // the header ends before the dimensions
  TooLarge,       // the dimensions exceed the limits
  Corrupt,        // the decoder rejected the data
  // How the decoding helper failed (picture_job.hpp); the message says more.
  Unavailable,    // it could not be started, or could not start itself (a library missing, exit code 127)
  TimedOut,       // killed at its deadline or at its processor-time limit
  Crashed,        // ended by a signal or an exit code without an answer
  Forbidden,      // killed by its system call filter: it tried what decoding never does
  BadAnswer,      // its answer is malformed or larger than the job asked for
};

struct ImageError {
  ImageErrorKind kind = ImageErrorKind::Corrupt;
  std::string message;
};

struct ImageLimits {
  std::uint64_t max_pixels = 40'000'000;
  std::uint32_t max_side = 16'384;
  // GIF only: frames read at most, and pixels of all frames together.
  std::size_t max_frames = 500;
  std::uint64_t max_total_pixels = 8'000'000;
  // Progressive JPEG: scans, each a pass over the whole picture. Encoders
  // write about ten; a hundred leaves room for any script a person writes.
  std::uint32_t max_jpeg_scans = 100;
  // GIF: pixels handled over all frames read, the screen and the frame each
  // time. 500 frames of 1,000 × 1,000 fit; a 40-megapixel screen repainted
  // by hundreds of one-pixel frames does not.
  std::uint64_t max_gif_work = 1'000'000'000;
  // SVG (qh_gui/svg.hpp): elements of the document, lines once curves are
  // flattened, and the rasteriser's estimated pixel visits. Icons and
  // drawings have hundreds to a few thousand elements and at most some tens
  // of thousands of lines; at the work bound a document draws in about half
  // a second (some thousands of shapes over a news picture's 1792 × 1008).
  std::uint32_t max_svg_elements = 20'000;
  std::uint64_t max_svg_lines = 1'000'000;
  std::uint64_t max_svg_work = 1'000'000'000;
  // Asked between the steps of a decode (before decoding, each GIF frame,
  // before scaling); true ends it as a failure. Called on the decoding thread.
  std::function<bool()> stop{};
};

struct ImageInfo {
  ImageFormat format = ImageFormat::Png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Premultiplied RGBA, rows top first, width·4 bytes each.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct GifFrame {
  Pixels pixels;  // the whole canvas as it looks while this frame shows
  std::chrono::milliseconds delay{0};  // as stored; 0 when the file gives none
};

struct GifAnimation {
  int width = 0;
  int height = 0;
  std::vector<GifFrame> frames;
};

// The format from the first bytes, or nothing.
[[nodiscard]] std::expected<ImageFormat, ImageError> sniff_image_format(std::span<const std::uint8_t> bytes);

// Format and dimensions from the header alone; nothing is decoded.
[[nodiscard]] std::expected<ImageInfo, ImageError> read_image_info(std::span<const std::uint8_t> bytes);

// Checks `info` against `limits` (TooLarge with the size in the message).
[[nodiscard]] std::expected<void, ImageError> check_image_limits(const ImageInfo& info, const ImageLimits& limits);

// Checks the work a decode of `bytes` would do against `limits`, from the
// file's structure alone: a JPEG's scans, a GIF's frames (at most
// `max_frames`) with the screen and frame pixels each one handles. TooLarge
// when over, and Corrupt when `stop` says so; other formats pass.
[[nodiscard]] std::expected<void, ImageError> check_image_work(std::span<const std::uint8_t> bytes,
                                                              const ImageLimits& limits);

// Decodes a still picture (the first frame of a GIF). Thread-safe.
[[nodiscard]] std::expected<Pixels, ImageError> decode_image(std::span<const std::uint8_t> bytes,
                                                            const ImageLimits& limits = {});

// Decodes the frames of a GIF, composed onto the logical screen as a viewer
// shows them (disposal modes honoured). Reading stops at `max_frames`, at the
// pixel budget, or at the first frame that fails after at least one good one.
[[nodiscard]] std::expected<GifAnimation, ImageError> decode_gif(std::span<const std::uint8_t> bytes,
                                                                const ImageLimits& limits = {});

// Straight-alpha RGBA to premultiplied, in place.
void premultiply(std::span<std::uint8_t> rgba);

[[nodiscard]] std::shared_ptr<const RenderImage> to_render_image(Pixels pixels);

}  // namespace qh_gui
