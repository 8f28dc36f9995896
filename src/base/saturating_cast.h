// Float-to-integer conversion that is defined for every input: NaN becomes 0,
// values beyond the target's range become its nearest limit, and everything
// else is truncated toward zero. A plain cast of NaN or of an out-of-range
// value is undefined behaviour, so every such conversion goes through here.
#pragma once

#include <concepts>
#include <limits>

namespace tvl {

template <std::integral To, std::floating_point From>
constexpr To saturating_cast(From value) {
  if (value != value) return 0;  // NaN
  // Both limits are compared in the floating type. The upper limit of a wide
  // integer rounds up to a power of two there, so ">=" keeps that value out.
  constexpr From lo = static_cast<From>(std::numeric_limits<To>::min());
  constexpr From hi = static_cast<From>(std::numeric_limits<To>::max());
  if (value <= lo) return std::numeric_limits<To>::min();
  if (value >= hi) return std::numeric_limits<To>::max();
  return static_cast<To>(value);
}

}  // namespace tvl
