// Whole milliseconds since a monotonic instant, for the "[Perf]" lines.
#pragma once

#include <chrono>
#include <cstdint>

namespace qh_sync::detail {

[[nodiscard]] inline std::int64_t millis_since(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace qh_sync::detail
