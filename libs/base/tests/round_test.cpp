/*
 * Checks how doubles become i32 values at ties, at the range limits and for NaN, then checks the
 * blend that ends in the same rounding.
 */
#include "base/round.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace gw::base {
namespace {

TEST(RoundSaturate, HalfAwayFromZeroClampedAndNanAsZero) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  struct Case {
    double v;
    std::int32_t want;
  };
  // 1e12 has to be clamped before the cast, because casting a double that does not fit the integer
  // type is undefined.
  const Case cases[] = {{0.5, 1},        {-0.5, -1},        {2.4999, 2},       {-2.5, -3},
                        {1e12, hi},      {-1e12, lo},       {std::nan(""), 0}, {INFINITY, hi},
                        {-INFINITY, lo}, {2147483647.4, hi}};
  for (const Case& c : cases) EXPECT_EQ(round_saturate<std::int32_t>(c.v), c.want) << c.v;
}

TEST(RoundSaturate, LerpRunsInDoublePrecision) {
  EXPECT_EQ(lerp_round_i32(0, 10, 0.25), 3);  // 2.5 rounds up
  EXPECT_EQ(lerp_round_i32(0, -10, 0.25), -3);
  // The whole i32 range: the difference does not overflow (-2^31 + (2^32 - 1) / 2 = -0.5).
  EXPECT_EQ(lerp_round_i32(std::numeric_limits<std::int32_t>::min(),
                           std::numeric_limits<std::int32_t>::max(), 0.5),
            -1);
  // A NaN factor makes the whole blend NaN, so the result is 0 and not the start value 100.
  EXPECT_EQ(lerp_round_i32(100, 200, std::nan("")), 0);
  // A factor above 1 extrapolates: -2e9 + 4e9 x 1.5 = 4e9, which is clamped.
  EXPECT_EQ(lerp_round_i32(-2000000000, 2000000000, 1.5), std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace gw::base
