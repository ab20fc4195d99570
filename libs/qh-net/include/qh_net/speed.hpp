// A transfer-speed meter in megabytes (1,048,576 bytes) per second: at most one
// sample per min_interval, the mean of the last `window` samples.
//
//   qh_net::SpeedMeter meter(now);             // 500 ms, window 5
//   meter.record(bytes_so_far, now + 500ms);   // a running total, not an increment
//   show(meter.average);
//
// Not synchronised: users share it behind a mutex.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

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

}  // namespace qh_net
