// A transfer-speed meter in megabytes (1,048,576 bytes) per second: at most one
// sample per min_interval, the mean of the last `window` samples.
//
//   qh_net::SpeedMeter meter(now);             // 500 ms, window 5
//   meter.record(bytes_so_far, now + 500ms);   // a running total, not an increment
//   show(meter.average);
//
// Not synchronised: users share it behind a mutex.
//
// LowSpeedWatch is the low-speed rule of one body: the time from the head's
// arrival is cut into spans; a span that ends with fewer bytes than the rate asks
// for fails the transfer, one with enough gives way to the next.
//
//   qh_net::LowSpeedWatch watch(1024, 30s, head_arrived);   // 30720 bytes per 30 s
//   auto chunk = co_await qh_net::next_chunk_watched(response, Clock::now() + 300s, watch);
//   if (!chunk) fail(watch.failed() ? "too slow" : chunk.error().message);
//   if (*chunk) watch.received((*chunk)->size());
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>

#include <asio/awaitable.hpp>

#include "qh_http/client.hpp"

namespace qh_net {

struct SpeedMeter {
  using Clock = std::chrono::steady_clock;

  explicit SpeedMeter(Clock::time_point now = Clock::now()) : last_instant(now) {}

  // Takes a sample when at least min_interval passed since the last one.
  void record(std::uint64_t bytes_so_far, Clock::time_point now);

  std::deque<double> samples;  // MB/s, oldest first
  Clock::duration min_interval = std::chrono::milliseconds(500);
  Clock::time_point last_instant;
  std::size_t window = 5;
  std::uint64_t last_bytes = 0;
  double average = 0.0;  // mean of samples, what callers show
};

class LowSpeedWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // A rate or a span of 0 watches nothing.
  LowSpeedWatch(std::uint64_t bytes_per_second, Clock::duration span, Clock::time_point start);

  void received(std::uint64_t bytes) { m_bytes += bytes; }
  // False once a span has ended with fewer than needed() bytes (and from then on);
  // a span that ended with enough gives way to the next, which starts at `now`.
  [[nodiscard]] bool holds(Clock::time_point now);
  // The end of the current span; time_point::max() when nothing is watched.
  [[nodiscard]] Clock::time_point span_end() const;
  // The bytes a span needs: the rate times the span, rounded up (0: not watched).
  [[nodiscard]] std::uint64_t needed() const { return m_needed; }
  [[nodiscard]] Clock::duration span() const { return m_span; }
  // Whether a span has ended with too few bytes.
  [[nodiscard]] bool failed() const { return m_failed; }

 private:
  Clock::duration m_span;
  std::uint64_t m_needed = 0;
  Clock::time_point m_start;
  std::uint64_t m_bytes = 0;
  bool m_failed = false;
};

using ChunkResult = std::expected<std::optional<qh_http::Chunk>, qh_http::HttpError>;

// The next piece of a body as Response::next_chunk gives it, waited for until
// chunk_deadline at the most, with the watch checked whenever its span ends during
// the wait: a body too slow is a Receive error "Low Speed Error: fewer than N bytes
// in M ms" (and watch.failed() is then true), a wait past chunk_deadline is
// BodyTimeout. The caller counts what arrives with watch.received.
[[nodiscard]] asio::awaitable<ChunkResult> next_chunk_watched(qh_http::Response& response,
                                                              LowSpeedWatch::Clock::time_point chunk_deadline,
                                                              LowSpeedWatch& watch);

}  // namespace qh_net
