// What passes between the launcher and its decoding helper over their socket:
// the job with the picture's bytes one way, the fitted frames or the error the
// other. Fixed-width little-endian numbers; each message starts with its own
// tag, so that a helper of another build is told apart.
//
//   std::string request = detail::encode_request(job, bytes);      // launcher → helper
//   auto [job, bytes] = *detail::decode_request(request);          // in the helper
//   std::string answer = detail::encode_answer(decode_picture(bytes, job));
//   auto frames = detail::decode_answer(answer, job);              // checked against the job's box
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qh_gui/picture_job.hpp"

namespace qh_gui::detail {

// The request's fixed part, before the picture's bytes; its last field is the byte count.
inline constexpr std::size_t kRequestHead = 96;

// How the helper ends when it gives no answer, besides a signal. 127 is the
// system loader's own code for a library it cannot find.
inline constexpr int kExitRefused = 2;      // not started by its launcher, or no request
inline constexpr int kExitUnconfined = 3;   // the system would not take its system call filter
inline constexpr int kExitLoader = 127;

[[nodiscard]] std::string encode_request(const PictureJob& job, std::span<const std::uint8_t> bytes);
// The job and the byte count from the first kRequestHead bytes; none when they are not a request.
[[nodiscard]] std::optional<std::pair<PictureJob, std::uint64_t>> decode_request_head(std::string_view head);

[[nodiscard]] std::string encode_answer(const std::expected<PictureFrames, ImageError>& result);
// The frames or the helper's error; BadAnswer when the answer is cut short,
// holds more frames than the job asks for or a frame larger than its box, or
// names an error the decoder does not give.
[[nodiscard]] std::expected<PictureFrames, ImageError> decode_answer(std::string_view answer, const PictureJob& job);
// The most bytes an answer to `job` may take: its frames at the box's size,
// never more pixels than an animation keeps.
[[nodiscard]] std::uint64_t answer_limit(const PictureJob& job);

}  // namespace qh_gui::detail
