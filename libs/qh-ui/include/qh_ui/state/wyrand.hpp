// The interface's random numbers: the wyrand generator, and one generator
// per thread seeded at its first use from the time and the thread's identity.
//
//   qh_ui::state::Wyrand rng(qh_ui::state::thread_wyrand().next());
//   float u = rng.uniform();   // [0, 1)
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qh_ui::state {

__extension__ using WyrandWide = unsigned __int128;

struct Wyrand {
  std::uint64_t state = 0;

  Wyrand() = default;
  explicit Wyrand(std::uint64_t seed) : state(seed) {}

  // One 64-bit output.
  std::uint64_t next() {
    state += 0x2d358dccaa6c78a5ULL;
    const WyrandWide product = static_cast<WyrandWide>(state) * static_cast<WyrandWide>(state ^ 0x8bb84b93962eacc9ULL);
    return static_cast<std::uint64_t>(product >> 64) ^ static_cast<std::uint64_t>(product);
  }

  // A uniform value in [0, 1): an output shifted right by one bit, as a
  // float rounded to nearest, times 2^-63; 1.0 is drawn again.
  float uniform() {
    for (;;) {
      const float u = static_cast<float>(next() >> 1) * 0x1p-63f;
      if (u < 1.0f) return u;
    }
  }
};

// `v` kept below `hi`: a float sum such as 0.5 + 0.5 × u can round up onto
// the upper end of a half-open range.
[[nodiscard]] inline float below(float v, float hi) { return std::min(v, std::nextafter(hi, -INFINITY)); }

// This thread's shared generator.
[[nodiscard]] Wyrand& thread_wyrand();

}  // namespace qh_ui::state
