// What passes between the launcher and its decoding helper over their socket:
// the job with the picture's bytes one way, the fitted frames or the error the
// other. Fixed-width little-endian numbers; each message starts with its own
// tag, so that a helper of another build is told apart.
//
//   std::string request = detail::encode_request(job, bytes);      // launcher → helper
//   auto [job, bytes] = *detail::decode_request(request);          // in the helper
//   std::string answer = detail::encode_answer(decode_picture(bytes, job));
//   auto frames = detail::decode_answer(answer, job);              // checked against the job's limits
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

[[nodiscard]] std::string encode_request(const PictureJob& job, std::span<const std::uint8_t> bytes);
// The job and the byte count from the first kRequestHead bytes; none when they are not a request.
[[nodiscard]] std::optional<std::pair<PictureJob, std::uint64_t>> decode_request_head(std::string_view head);

[[nodiscard]] std::string encode_answer(const std::expected<PictureFrames, ImageError>& result);
// The frames or the helper's error; Corrupt when the answer is cut short or
// asks for more than the job's limits allow.
[[nodiscard]] std::expected<PictureFrames, ImageError> decode_answer(std::string_view answer, const PictureJob& job);
// The most bytes an answer to `job` may take.
[[nodiscard]] std::uint64_t answer_limit(const PictureJob& job);

}  // namespace qh_gui::detail
