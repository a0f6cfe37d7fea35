// libs/sim/fixed.cpp: the game's division, the bounds failure text and the generator's jumps.
#include "sim/fixed.hpp"

#include <fmt/format.h>

#include "base/fault.hpp"

namespace gw::sim {

std::int32_t fixed_div(std::int32_t a, std::int32_t b) {
  if (b == 0) base::tick_fault(DIVISION_BY_ZERO_TEXT);
  // This one quotient does not fit in 32 bits and is undefined in C++, so it is answered before
  // the division.
  if (a == std::numeric_limits<std::int32_t>::min() && b == -1) return a;
  return a / b;
}

void index_fault(std::uint64_t index, std::size_t len) {
  base::tick_fault(
      fmt::format("index out of bounds: the len is {} but the index is {}", len, index));
}

void index_fault(std::int64_t index, std::size_t len) {
  base::tick_fault(
      fmt::format("index out of bounds: the len is {} but the index is {}", len, index));
}

namespace {

// Eight single steps folded into one multiply-add, forward and backward.
constexpr std::uint32_t FWD_MUL = 1103515245u, FWD_ADD = 12345u;
constexpr std::uint32_t FWD8_MUL = 0xCFDDDF21u, FWD8_ADD = 0xCD1DCF18u;
constexpr std::uint32_t BACK_MUL = 0xEEB9EB65u;
constexpr std::uint32_t BACK8_MUL = 0xB61664E1u, BACK8_ADD = 0x37D79BE8u;

// Unsigned products wrap modulo 2^32, which is what makes an exact inverse possible.
static_assert(FWD_MUL * BACK_MUL == 1u, "the backward multiplier inverts the forward one");

}  // namespace

std::uint32_t ps_rand_advance(std::uint32_t seed, std::uint32_t n) {
  // For n = 19 this makes two jumps of eight, and the next loop makes the remaining three single
  // steps.
  for (; n >= 8; n -= 8) seed = seed * FWD8_MUL + FWD8_ADD;
  for (; n > 0; --n) seed = seed * FWD_MUL + FWD_ADD;
  return seed;
}

std::uint32_t ps_rand_rewind(std::uint32_t seed, std::uint32_t n) {
  for (; n >= 8; n -= 8) seed = seed * BACK8_MUL + BACK8_ADD;
  // A forward step multiplies and then adds, so undoing it subtracts first and then multiplies by
  // the inverse. The jump of eight above has that subtraction folded into its addend.
  for (; n > 0; --n) seed = (seed - FWD_ADD) * BACK_MUL;
  return seed;
}

}  // namespace gw::sim
