// Number conversions with the semantics of the stored records' readers.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace qh_auth::detail {

// double → int64 with the fraction dropped toward zero, NaN as 0, and values
// beyond the range held at its ends.
inline std::int64_t saturating_int64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace qh_auth::detail
