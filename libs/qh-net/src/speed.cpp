// SpeedMeter::record and the low-speed watch.
#include "qh_net/speed.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

namespace qh_net {

// Measures transfer speed and stops bodies that arrive too slowly. SpeedMeter::record averages the
// latest samples in MiB per second. LowSpeedWatch asks for a minimum of bytes in each span of
// time, and next_chunk_watched checks it around every wait for a chunk.
void SpeedMeter::record(std::uint64_t bytes_so_far, Clock::time_point now) {
  const Clock::duration elapsed = now > last_instant ? now - last_instant : Clock::duration::zero();
  // Too early for a sample: the last instant and byte count stay, so these bytes count in the next
  // one.
  if (elapsed < min_interval) return;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  double speed = 0.0;
  // A counter that stood still or went back gives 0, and the unsigned subtraction cannot wrap.
  // 2097152 more bytes in 0.5 s give 4.0.
  if (bytes_so_far > last_bytes && seconds > 0.0)
    speed = static_cast<double>(bytes_so_far - last_bytes) / seconds / 1048576.0;
  samples.push_back(speed);
  if (samples.size() > window) samples.pop_front();
  // A window of 0 leaves no samples, hence the guard against dividing by zero.
  average = samples.empty() ? 0.0 : std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
  last_instant = now;
  last_bytes = bytes_so_far;
}

LowSpeedWatch::LowSpeedWatch(std::uint64_t bytes_per_second, Clock::duration span, Clock::time_point start)
    : m_span(span), m_start(start) {
  if (bytes_per_second > 0 && span > Clock::duration::zero()) {
    // 200 bytes a second over 400 ms need 80 bytes.
    const double needed = std::ceil(static_cast<double>(bytes_per_second) * std::chrono::duration<double>(span).count());
    constexpr double kMost = 18446744073709549568.0;  // the largest double below 2^64
    // Converting a double of 2^64 or more to uint64_t is undefined, so the value is capped first.
    m_needed = static_cast<std::uint64_t>(std::clamp(needed, 1.0, kMost));
  }
}

bool LowSpeedWatch::holds(Clock::time_point now) {
  // Failure is final: later calls answer false whatever arrives.
  if (m_failed) return false;
  if (m_needed == 0 || now < span_end()) return true;
  if (m_bytes < m_needed) {
    m_failed = true;
    return false;
  }
  // The next span starts at this check, not at the old end, and surplus bytes are not carried
  // over.
  m_start = now;
  m_bytes = 0;
  return true;
}

LowSpeedWatch::Clock::time_point LowSpeedWatch::span_end() const {
  // The latest time point stands for no limit; it also avoids overflow when a huge span is added.
  if (m_needed == 0 || m_span >= Clock::time_point::max() - m_start) return Clock::time_point::max();
  return m_start + m_span;
}

// Waits until the chunk deadline or the span's end, whichever is nearer. The chunk's bytes are not
// added to the watch here.
asio::awaitable<ChunkResult> next_chunk_watched(qh_http::Response& response,
                                              LowSpeedWatch::Clock::time_point chunk_deadline, LowSpeedWatch& watch) {
  using Clock = LowSpeedWatch::Clock;
  for (;;) {
    const auto now = Clock::now();
    if (!watch.holds(now)) {
      const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(watch.span()).count();
      co_return ChunkResult(std::unexpect,
                            qh_http::HttpError{qh_http::HttpErrorKind::Receive,
                                               fmt::format("Low Speed Error: fewer than {} bytes in {} ms",
                                                           watch.needed(), span),
                                               std::nullopt});
    }
    const auto until = std::min(chunk_deadline, watch.span_end());
    // A deadline already past gives a zero wait, not a negative one.
    ChunkResult got = co_await response.next_chunk(std::max(until - now, Clock::duration::zero()));
    // A wait that the span's end cut short goes on once the span is checked.
    if (!got && got.error().kind == qh_http::HttpErrorKind::BodyTimeout && Clock::now() < chunk_deadline) continue;
    co_return got;
  }
}

}  // namespace qh_net
