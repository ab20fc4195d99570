// GIF frames one at a time: each frame is composed onto the logical screen as
// a viewer shows it (disposal modes honoured) and handed to a callback with
// its delay, so that only one canvas is held whatever the frame count. The
// screen's and each frame's size are checked against the limits before any
// pixel is allocated; at most `max_frames` frames are read. The caller keeps
// its own pixel budget (decode_gif counts full frames; a caller that scales
// each frame counts scaled ones).
//
//   auto read = qh_gui::read_gif_frames(bytes, limits, [&](const qh_gui::Pixels& frame,
//                                                          std::chrono::milliseconds delay) {
//     frames.push_back(scale(frame));
//     return frames.size() < wanted;    // false stops the reading
//   });
//   // read: how many frames were handed over, or the error when none was
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "qh_gui/image.hpp"

namespace qh_gui {

// Gets each frame (premultiplied RGBA, the whole screen; valid only during
// the call) and its delay as stored (0 when the file gives none); answers
// whether to go on.
using GifFrameSink = std::function<bool(const Pixels& frame, std::chrono::milliseconds delay)>;

// Reads the frames of a GIF in order. A frame that fails after at least one
// good one ends the reading without an error; the result then counts the
// frames handed over.
[[nodiscard]] std::expected<std::size_t, ImageError> read_gif_frames(std::span<const std::uint8_t> bytes,
                                                                     const ImageLimits& limits,
                                                                     const GifFrameSink& sink);

}  // namespace qh_gui
