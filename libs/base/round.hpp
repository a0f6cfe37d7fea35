// libs/base/round.hpp: floating-point values taken back to integers the way the front end blends
// fixed-point state: rounded half away from zero, saturated to the target's range, NaN as 0.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace gw::base {

/// `v` rounded half away from zero, clamped to the range of `To`; NaN gives 0.
template <std::integral To>
To round_saturate(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= static_cast<double>(std::numeric_limits<To>::min()))
    return std::numeric_limits<To>::min();
  if (r >= static_cast<double>(std::numeric_limits<To>::max()))
    return std::numeric_limits<To>::max();
  return static_cast<To>(r);
}

/// a + (b - a) x u in double precision, then `round_saturate` to an i32.
inline std::int32_t lerp_round_i32(std::int32_t a, std::int32_t b, double u) {
  const double da = a;
  return round_saturate<std::int32_t>(da + (static_cast<double>(b) - da) * u);
}

}  // namespace gw::base
