// SpeedMeter::record.
#include "qh_net/speed.hpp"

#include <numeric>

namespace qh_net {

void SpeedMeter::record(std::uint64_t bytes_so_far, Clock::time_point now) {
  const Clock::duration elapsed = now > last_instant ? now - last_instant : Clock::duration::zero();
  if (elapsed < min_interval) return;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  double speed = 0.0;
  if (bytes_so_far > last_bytes && seconds > 0.0)
    speed = static_cast<double>(bytes_so_far - last_bytes) / seconds / 1048576.0;
  samples.push_back(speed);
  if (samples.size() > window) samples.pop_front();
  average = samples.empty() ? 0.0 : std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
  last_instant = now;
  last_bytes = bytes_so_far;
}

}  // namespace qh_net
