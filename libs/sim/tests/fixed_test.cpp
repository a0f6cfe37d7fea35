// libs/sim/tests/fixed_test.cpp: wrap-around arithmetic, the game's division, rounding helpers,
// checked table reads and the random generator.
#include "sim/fixed.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/fault.hpp"

namespace gw::sim {
namespace fixed_test {
namespace {

constexpr std::int32_t MIN32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t MAX32 = std::numeric_limits<std::int32_t>::max();

// Only a TickFault becomes text; another exception passes through and fails the test.
template <typename F>
std::string fault_text(F&& f) {
  try {
    f();
  } catch (const base::TickFault& e) {
    return e.text;
  }
  return "no fault";
}

TEST(FixedDiv, TruncatesTowardZeroAndKeepsTheGamesEdgeCases) {
  struct Case {
    std::int32_t a, b, want;
  };
  // Division drops the fraction, so -7 / 2 is -3 and not the floor, -4. MIN32 / -1 would be
  // 2147483648, one past MAX32, and has to wrap back to MIN32.
  const Case cases[] = {
      {-7, 2, -3},       {7, -2, -3},         {7, 2, 3}, {-7, -2, 3},  {MIN32, -1, MIN32},
      {MIN32, 1, MIN32}, {MAX32, -1, -MAX32}, {0, 5, 0}, {1, 4096, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    EXPECT_EQ(fixed_div(c.a, c.b), c.want);
  }
}

TEST(FixedDiv, ByZeroIsTheTrapMessage) {
  EXPECT_EQ(fault_text([] { fixed_div(1, 0); }),
            "division by zero (the game would trap: break 0x1c00)");
  EXPECT_EQ(fault_text([] { fixed_div(0, 0); }),
            "division by zero (the game would trap: break 0x1c00)");
}

TEST(WrapArithmetic, WrapsOn32Bits) {
  EXPECT_EQ(wrap_add(MAX32, 1), MIN32);
  EXPECT_EQ(wrap_sub(MIN32, 1), MAX32);
  EXPECT_EQ(wrap_mul(0x10000, 0x10000), 0);
  // Adding 2^32 to -2147488281 gives 2147479015, so this product of a negative and a positive
  // number comes out positive.
  EXPECT_EQ(wrap_mul(-46341, 46341), 2147479015);  // -2147488281 wrapped
  // MIN32 has no positive counterpart in 32 bits, so negation and absolute value both give it
  // back. Callers can't rely on wrap_abs being non-negative.
  EXPECT_EQ(wrap_neg(MIN32), MIN32);
  EXPECT_EQ(wrap_abs(MIN32), MIN32);
  EXPECT_EQ(wrap_abs(-5), 5);
}

TEST(WrapArithmetic, ShiftsAreArithmeticLogicalOrLeftAndTakeTheAmountModulo32) {
  EXPECT_EQ(asr(-1, 4), -1);
  // -4097 / 4096 lies just below -1 and the shift floors it to -2; div_pow2 would truncate it to
  // -1.
  EXPECT_EQ(asr(-4097, 12), -2);  // toward minus infinity
  EXPECT_EQ(lsr(-1, 28), 15u);
  EXPECT_EQ(shl(0x40000000, 1), MIN32);
  // 33 modulo 32 is 1, so this shifts by one place. A plain C++ shift of a 32-bit value by 33
  // would be undefined.
  EXPECT_EQ(shl(1, 33), 2);
  EXPECT_EQ(asr(-8, 33), -4);
  EXPECT_EQ(leading_zeros(0), 32u);
  EXPECT_EQ(leading_zeros(1), 31u);
  EXPECT_EQ(leading_zeros(0x80000000u), 0u);
}

TEST(FixedProducts, ProcessorStyleTruncatesCoprocessorStyleFloorsAndSaturates) {
  // Processor style: the wrapped product divided by 4096 toward zero.
  EXPECT_EQ(mul_trunc12(-1, 1), 0);
  EXPECT_EQ(mul_trunc12(-4097, 4096), -4097);
  EXPECT_EQ(mul_trunc12(-6000, 4096), -6000);
  EXPECT_EQ(mul_trunc12(-3, 2048), -1);  // -1.5 → -1
  // An arithmetic shift would give -4 here, and -1 instead of 0 for the -1, 31 case below.
  EXPECT_EQ(div_pow2(-7, 1), -3);
  EXPECT_EQ(div_pow2(MIN32, 4), MIN32 / 16);
  EXPECT_EQ(div_pow2(-1, 31), 0);
  // Coprocessor style: 64-bit sum >> 12, saturated to a matrix entry.
  EXPECT_EQ(gte_sat16(-1), -1);
  // -6144 / 4096 is -1.5, floored to -2, while mul_trunc12(-3, 2048) truncates the same product to
  // -1.
  EXPECT_EQ(gte_sat16(-3 * 2048), -2);
  EXPECT_EQ(gte_sat16(std::int64_t{4096} * 40000), 32767);
  EXPECT_EQ(gte_sat16(-(std::int64_t{1} << 40)), -32768);
}

TEST(SaturatingCast, TruncatesAndClampsLikeTheOriginal) {
  EXPECT_EQ(saturating_cast<std::int32_t>(std::nan("")), 0);
  EXPECT_EQ(saturating_cast<std::int32_t>(1e10), MAX32);
  EXPECT_EQ(saturating_cast<std::int32_t>(-1e10), MIN32);
  // This float is exactly 2^31, one more than MAX32, so it must be clamped; a plain cast would be
  // undefined.
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483648.0f), MAX32);
  EXPECT_EQ(saturating_cast<std::int32_t>(-1.9), -1);
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.9f), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(300.0f), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-3.0f), 0);
  EXPECT_EQ(saturating_cast<std::int16_t>(-40000.0f), -32768);
  EXPECT_EQ(saturating_cast<std::int32_t>(-INFINITY), MIN32);
}

TEST(TableAt, ReadsInsideAndFaultsWithIndexAndLength) {
  const std::array<std::int16_t, 3> values{5, 6, 7};
  const std::span<const std::int16_t> t(values);
  EXPECT_EQ(table_at(t, 2), 7);
  EXPECT_EQ(fault_text([&] { table_at(t, 3); }),
            "index out of bounds: the len is 3 but the index is 3");
  // A negative index is reported with its sign, not as a large unsigned number.
  EXPECT_EQ(fault_text([&] { table_at(t, -1); }),
            "index out of bounds: the len is 3 but the index is -1");
  EXPECT_EQ(fault_text([&] { table_at(t, std::uint32_t{70000}); }),
            "index out of bounds: the len is 3 but the index is 70000");
}

TEST(PsRand, FollowsTheLibraryGenerator) {
  // The step holds the new seed first and the draw second. From seed 0 the new seed is 12345 but
  // the draw is 0, so the draw is not the seed's low bits.
  EXPECT_EQ(ps_rand_next(0), (PsRandStep{12345, 0}));
  PsRand r{1};
  const std::uint32_t want[] = {16838, 5758, 10113, 17515, 31051};
  for (std::uint32_t w : want) EXPECT_EQ(r.next(), w);
  EXPECT_EQ(r.seed, 4182499122u);
}

// A held draw works out the next value without storing the new seed. The first draw that isn't
// held therefore returns the same 16838 and only then moves on to 5758.
TEST(PsRand, HeldDrawsRepeatAndLeaveTheSeed) {
  std::uint32_t seed = 1;
  EXPECT_EQ(ps_rand_draw(seed, true), 16838u);
  EXPECT_EQ(ps_rand_draw(seed, true), 16838u);
  EXPECT_EQ(seed, 1u);
  EXPECT_EQ(ps_rand_draw(seed, false), 16838u);
  EXPECT_EQ(ps_rand_draw(seed, false), 5758u);
}

TEST(PsRand, RewindUndoesAdvanceAndFoldedStepsEqualSingleSteps) {
  const std::uint32_t seeds[] = {0, 1, 12345, 0x832B2260, 0xFFFFFFFF, 0x80000000};
  // A count of 0 must leave the seed alone; 7, 8, 9, 16 and 23 lie on and around multiples of
  // eight.
  const std::uint32_t counts[] = {0, 1, 7, 8, 9, 16, 23, 100, 257, 1500};
  for (std::uint32_t seed : seeds) {
    for (std::uint32_t n : counts) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " n " << n);
      std::uint32_t stepped = seed;
      for (std::uint32_t i = 0; i < n; ++i) stepped = ps_rand_next(stepped).seed;
      EXPECT_EQ(ps_rand_advance(seed, n), stepped);
      EXPECT_EQ(ps_rand_rewind(stepped, n), seed);
      // The inverse has to hold in both orders, so here the rewind comes first and starts from the
      // chosen seed itself.
      EXPECT_EQ(ps_rand_advance(ps_rand_rewind(seed, n), n), seed);
    }
  }
}

}  // namespace
}  // namespace fixed_test
}  // namespace gw::sim
