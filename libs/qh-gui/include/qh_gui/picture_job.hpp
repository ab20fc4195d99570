// Pictures from outside the program (a news picture, an add-on's icon, any
// picture a host serves): decoded and scaled for the box they are shown in by
// a short-lived helper process, quendarholm-image-decoder, which the operating
// system bounds: an address-space limit, a processor-time limit, and a kill at
// the deadline. Once it has read its request the helper confines itself with
// a system call filter: it can read its request, write its answer and manage
// its memory, but not open a file or a socket nor start a process. A decoder
// library that crashes, loops, runs away with memory or is made to run code of
// the picture's there fails that one picture and nothing else. The cheap checks
// (header, pixel limits, the work estimates of image.hpp and svg.hpp) still
// refuse a picture before any process starts, but the bounds do not rest on them.
//
//   qh_gui::PictureJob job{.fit = qh_gui::PictureFit::Cover, .width = 896, .height = 504};
//   auto done = qh_gui::decode_picture_bounded(bytes, job, {.deadline = start + 5s});
//   if (!done) log(done.error().message);       // refused, undecodable, or how the helper failed
//   done->frames[0];                             // premultiplied RGBA, 896 × 504
//
//   auto same = qh_gui::decode_picture(bytes, job);  // the helper's work, in this process
//
// The format is the one the first bytes announce (image.hpp), and only that
// format's decoder reads them; an SVG is drawn only when the job says the
// source is one. The helper is found beside the running executable
// (picture_decoder_path) unless the bounds name another program. It starts
// with no environment but this process's library path (LD_LIBRARY_PATH), no
// descriptor but its socket to this process, in a process group of its own
// that is killed whole when the job ends, and it dies with the thread that
// started it. Only frames that fit the job's box and frame count are taken
// back; a larger answer is not read past that size. A helper that fails is
// named by how it ended (ImageErrorKind: Unavailable, TimedOut, Crashed,
// Forbidden, BadAnswer), with the exit code or the signal in the message.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "qh_gui/image.hpp"

namespace qh_gui {

enum class PictureSource : std::uint8_t { Raster, Svg };

// How the frames are fitted to the box: Contain scales down, never up,
// keeping the proportions; Cover fills the box, cropping the centre; Fill
// stretches to the box (all Lanczos-3); Square takes the centred square,
// nearest neighbour to width × width.
enum class PictureFit : std::uint8_t { Contain, Cover, Fill, Square };

struct PictureJob {
  PictureSource source = PictureSource::Raster;
  PictureFit fit = PictureFit::Contain;
  std::uint32_t width = 0;  // the box, device pixels (Square: the side)
  std::uint32_t height = 0;
  // An SVG is drawn at this size first (0 for a side: from its own size).
  std::uint32_t svg_width = 0;
  std::uint32_t svg_height = 0;
  // A GIF of two frames or more keeps them, scaled as they are read, within
  // `limits.max_total_pixels` scaled pixels; when the second frame or a later
  // one does not fit, or fewer than two frames read, it is shown still.
  bool animate = true;
  // `stop` is asked in this process only; decode_picture_bounded kills the
  // helper when it says so.
  ImageLimits limits{};
};

struct PictureFrames {
  std::vector<Pixels> frames;                      // fitted to the box
  std::vector<std::chrono::milliseconds> delays;   // as stored, one per frame of an animation; empty when still
  std::uint32_t natural_width = 0;                 // the source's size (an SVG's as drawn)
  std::uint32_t natural_height = 0;
};

// `pixels` fitted to a box of `width` × `height` (see PictureFit).
[[nodiscard]] Pixels fit_picture(const Pixels& pixels, PictureFit fit, std::uint32_t width, std::uint32_t height);

// The cheap checks alone, before any decoder runs: the header and the pixel
// limits, and the work estimate (a JPEG's scans, a GIF's frames, an SVG's
// shapes). Other errors than TooLarge are possible (UnknownFormat, Corrupt).
[[nodiscard]] std::expected<void, ImageError> check_picture(std::span<const std::uint8_t> bytes, const PictureJob& job);

// The whole job in this process: what the helper runs. Asks `limits.stop`
// between steps.
[[nodiscard]] std::expected<PictureFrames, ImageError> decode_picture(std::span<const std::uint8_t> bytes,
                                                                     const PictureJob& job);

struct PictureBounds {
  // The helper program; empty: picture_decoder_path().
  std::filesystem::path decoder{};
  // When the helper is killed and the picture fails (TimedOut); the default,
  // none, is five seconds from the call.
  std::chrono::steady_clock::time_point deadline{};
  // The helper's address space in bytes; 0: picture_memory_bound(limits).
  std::uint64_t memory_bytes = 0;
};

// The helper beside the running executable.
[[nodiscard]] std::filesystem::path picture_decoder_path();

// Address space the helper is given for pictures within `limits`: the
// program itself and the decoders' own tables, and a few copies of the
// largest picture the limits let through (decoded, converted, scaled).
[[nodiscard]] std::uint64_t picture_memory_bound(const ImageLimits& limits);

// The job in the helper, within `bounds`. Thread-safe; blocks the calling
// thread (a background one) until the answer, a failure or a bound, asking
// `job.limits.stop` meanwhile (true kills the helper; the picture fails as
// Corrupt, as a stopped decode in this process does).
[[nodiscard]] std::expected<PictureFrames, ImageError> decode_picture_bounded(std::span<const std::uint8_t> bytes,
                                                                             const PictureJob& job,
                                                                             const PictureBounds& bounds = {});

}  // namespace qh_gui
