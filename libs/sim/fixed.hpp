// libs/sim/fixed.hpp: the simulation's number rules: 32-bit wrap-around arithmetic (computed on
// unsigned values, so C++ never sees a signed overflow), the game processor's division, the two
// fixed-point product conventions, checked table reads and the game's C-library random generator.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "base/wrap.hpp"

namespace gw::sim {

/// Fixed12: signed 32-bit values with 12 fraction bits (4096 = 1.0); angles 4096 a turn.
inline constexpr std::int32_t FIXED_ONE = 4096;
inline constexpr std::int32_t ANGLE_MASK = 4095;

/// The message of a division by zero inside a tick.
inline constexpr const char* DIVISION_BY_ZERO_TEXT =
    "division by zero (the game would trap: break 0x1c00)";

// --- wrap-around arithmetic on 32 bits ---------------------------------------------------------

using base::wrap_add;
using base::wrap_mul;
using base::wrap_sub;
constexpr std::int32_t wrap_neg(std::int32_t a) {
  return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a));
}
/// Two's-complement absolute value: |-2147483648| stays -2147483648.
constexpr std::int32_t wrap_abs(std::int32_t a) { return a < 0 ? wrap_neg(a) : a; }
/// v * v, wrapped.
constexpr std::int32_t square(std::int32_t v) { return wrap_mul(v, v); }
/// A byte read as a signed value.
constexpr std::int32_t sbyte(std::uint8_t b) { return static_cast<std::int8_t>(b); }
/// The game folds an angle difference once: above 2048 it subtracts a turn, below -2048 it adds
/// one.
constexpr std::int32_t fold_angle(std::int32_t d) {
  if (d > 2048) return wrap_sub(d, 4096);
  if (d < -2048) return wrap_add(d, 4096);
  return d;
}

// Shifts take the amount modulo 32, as the game processor's variable shifts do.
/// Arithmetic shift right (rounds toward minus infinity).
constexpr std::int32_t asr(std::int32_t v, unsigned n) { return v >> (n & 31u); }
/// Logical shift right of the 32-bit pattern.
constexpr std::uint32_t lsr(std::int32_t v, unsigned n) {
  return static_cast<std::uint32_t>(v) >> (n & 31u);
}
/// Shift left, bits past bit 31 dropped.
constexpr std::int32_t shl(std::int32_t v, unsigned n) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << (n & 31u));
}

/// Number of leading zero bits of the 32-bit pattern (32 for 0).
constexpr unsigned leading_zeros(std::uint32_t v) {
  return static_cast<unsigned>(std::countl_zero(v));
}

// --- division ------------------------------------------------------------------------------------

/// The game's division: the quotient truncated toward zero. b = 0 throws base::TickFault
/// "division by zero (the game would trap: break 0x1c00)"; -2147483648 / -1 is -2147483648.
std::int32_t fixed_div(std::int32_t a, std::int32_t b);

/// v / 2^n truncating toward zero (a division by a power of two written as a division); like
/// the shifts it is made of, it takes n modulo 32.
constexpr std::int32_t div_pow2(std::int32_t v, unsigned n) {
  n &= 31u;
  if (v < 0) return asr(wrap_add(v, static_cast<std::int32_t>((1u << n) - 1u)), n);
  return asr(v, n);
}

// --- fixed-point products --------------------------------------------------------------------

/// Processor-style product: the wrapped 32-bit product divided by 4096, truncating toward zero.
constexpr std::int32_t mul_trunc12(std::int32_t a, std::int32_t b) {
  return div_pow2(wrap_mul(a, b), 12);
}

/// Coprocessor-style result: a 64-bit sum of products shifted right by 12 (toward minus
/// infinity) and saturated to a 16-bit matrix entry.
constexpr std::int16_t gte_sat16(std::int64_t sum) {
  const std::int64_t v = sum >> 12;
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<std::int16_t>(v);
}

// --- conversions ---------------------------------------------------------------------------

/// Float to integer as the original casts it: truncation toward zero, NaN gives 0, values
/// outside the target's range give its nearest bound.
template <std::integral To, std::floating_point From>
constexpr To saturating_cast(From v) {
  if (v != v) return 0;  // NaN
  constexpr auto lo = std::numeric_limits<To>::min();
  constexpr auto hi = std::numeric_limits<To>::max();
  if (v <= static_cast<From>(lo)) return lo;
  // hi may round up when converted (2^31 - 1 becomes 2^31 as a float): compare with >=.
  if (v >= static_cast<From>(hi)) return hi;
  return static_cast<To>(v);
}

// --- checked table reads ---------------------------------------------------------------------

/// Throws base::TickFault "index out of bounds: the len is {len} but the index is {index}".
[[noreturn]] void index_fault(std::uint64_t index, std::size_t len);
[[noreturn]] void index_fault(std::int64_t index, std::size_t len);

/// Element `index` of a game table; an index outside it is a fatal error of the tick, never a
/// wrapped read. Signed indexes are checked before conversion.
template <typename T, std::integral I>
const T& table_at(std::span<const T> table, I index) {
  if constexpr (std::is_signed_v<I>) {
    if (index < 0) index_fault(static_cast<std::int64_t>(index), table.size());
  }
  const auto i = static_cast<std::size_t>(index);
  if (i >= table.size()) index_fault(static_cast<std::uint64_t>(i), table.size());
  return table[i];
}

/// The same check on a whole table held in a vector.
template <typename T, std::integral I>
const T& table_at(const std::vector<T>& table, I index) {
  return table_at(std::span<const T>(table), index);
}

// --- the game's random generator -------------------------------------------------------------

/// One step of the generator: the new seed and the drawn value (0..32767).
struct PsRandStep {
  std::uint32_t seed = 0;
  std::uint32_t value = 0;
  bool operator==(const PsRandStep&) const = default;
};

/// seed' = seed * 1103515245 + 12345 (mod 2^32); value = (seed' >> 16) & 0x7FFF.
constexpr PsRandStep ps_rand_next(std::uint32_t seed) {
  const std::uint32_t next = seed * 1103515245u + 12345u;
  return {next, (next >> 16) & 0x7FFFu};
}

/// `n` steps back (the exact inverse of `n` calls of ps_rand_next).
std::uint32_t ps_rand_rewind(std::uint32_t seed, std::uint32_t n);
/// `n` steps forward, values discarded.
std::uint32_t ps_rand_advance(std::uint32_t seed, std::uint32_t n);

/// One draw on a held seed: with `hold` set the value comes from the seed as it stands and the
/// seed is left unchanged (the camera director's repeatable draws).
constexpr std::uint32_t ps_rand_draw(std::uint32_t& seed, bool hold) {
  const PsRandStep s = ps_rand_next(seed);
  if (!hold) seed = s.seed;
  return s.value;
}

/// The generator as a value that draws: used where a caller owns a seed of its own (race set-up,
/// menus, new games).
struct PsRand {
  std::uint32_t seed = 0;
  constexpr std::uint32_t next() {
    const PsRandStep s = ps_rand_next(seed);
    seed = s.seed;
    return s.value;
  }
  bool operator==(const PsRand&) const = default;
};

}  // namespace gw::sim
