// libs/sim/water.cpp: the water state and its per-tick oscillation.
#include "sim/water.hpp"

#include <algorithm>

#include "sim/fixed.hpp"

namespace gw::sim {

namespace {

std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // The low byte is read first, so a record that is cut short fails at its first missing byte.
  const std::uint8_t lo = table_at(bytes, offset);
  const std::uint8_t hi = table_at(bytes, offset + 1);
  return static_cast<std::uint16_t>(lo | (hi << 8));
}

std::int16_t i16_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::int16_t>(u16_at(bytes, offset));
}

std::uint16_t advance_phase(std::uint16_t phase, std::uint32_t step, std::uint32_t vblanks) {
  // The phase wraps at 4096: 4080 plus 32 becomes 16.
  return static_cast<std::uint16_t>((phase + step * vblanks) & 0xFFFu);
}

/// Moves `value` toward `target` by at most `step`, never past it.
void ease_toward(std::int16_t& value, std::int16_t target, std::int32_t step) {
  // The sum is formed in 64 bits and then clamped to the target: from 100 toward 110 with a step
  // of 32 the result is 110, not 132.
  const std::int32_t v = value;
  if (v < target) {
    value = static_cast<std::int16_t>(std::min<std::int64_t>(std::int64_t{v} + step, target));
  } else if (v > target) {
    value = static_cast<std::int16_t>(std::max<std::int64_t>(std::int64_t{v} - step, target));
  }
}

/// A value on its target draws the next target from the executable's byte stream.
void retarget(std::int16_t value, std::int16_t& target, std::uint32_t& cursor, const ExeText& exe) {
  // A value still on its way reads no byte, so the cursor moves only on arrival. The signed byte
  // times 4 gives targets from -512 to 508; one equal to the current value leads to another draw
  // on the next tick.
  if (value != target) return;
  const auto b = static_cast<std::int8_t>(exe_u8(exe, cursor));
  cursor += 1;
  target = static_cast<std::int16_t>(b * 4);
}

}  // namespace

WaterState water_state(std::span<const std::uint8_t> bytes) {
  WaterState w;
  w.phase_0 = u16_at(bytes, 0);
  w.phase_1 = u16_at(bytes, 2);
  // The fixed phase sits third in the record, between phase_1 and phase_2, so the field numbers do
  // not follow the offsets.
  w.phase_fixed = u16_at(bytes, 4);
  w.phase_2 = u16_at(bytes, 6);
  w.phase_3 = u16_at(bytes, 8);
  w.phase_4 = u16_at(bytes, 10);
  w.value_0 = i16_at(bytes, 12);
  w.target_0 = i16_at(bytes, 14);
  w.value_1 = i16_at(bytes, 16);
  w.target_1 = i16_at(bytes, 18);
  w.value_2 = i16_at(bytes, 20);
  w.target_2 = i16_at(bytes, 22);
  w.value_3 = i16_at(bytes, 24);
  w.target_3 = i16_at(bytes, 26);
  return w;
}

WaterVectors camera_oscillate(WaterState& water, const TrigTables& tables, std::uint32_t vblanks,
                              std::uint32_t& cursor, const ExeText& exe) {
  // Each phase has its own speed, so the waves drift against each other: at 32 a VBlank phase_0
  // repeats after 128 VBlanks, at 64 phase_1 after 64.
  water.phase_0 = advance_phase(water.phase_0, 32, vblanks);
  water.phase_1 = advance_phase(water.phase_1, 64, vblanks);
  water.phase_2 = advance_phase(water.phase_2, 38, vblanks);
  water.phase_3 = advance_phase(water.phase_3, 67, vblanks);
  water.phase_4 = advance_phase(water.phase_4, 34, vblanks);

  // VBlanks per tick are 1 or 2; the step is kept in 32 bits like the game's.
  const auto slow = static_cast<std::int32_t>(16u * vblanks);
  const auto fast = static_cast<std::int32_t>(32u * vblanks);

  WaterVectors out;
  // Easing comes before retargeting, so a value that arrives this tick also draws its next target
  // this tick.
  ease_toward(water.value_2, water.target_2, slow);
  ease_toward(water.value_3, water.target_3, slow);
  // All four values share one cursor, so the order 2, 3, 0, 1 decides which gets which byte. If
  // all arrive together, they take four bytes in a row; another order would change the later
  // motion.
  retarget(water.value_2, water.target_2, cursor, exe);
  retarget(water.value_3, water.target_3, cursor, exe);
  // Retargeting changes only the targets, so the vector is built from the values just eased.
  out.first = trig_angles_vector(tables.sin, water.value_2, water.value_3, 6);

  ease_toward(water.value_0, water.target_0, fast);
  ease_toward(water.value_1, water.target_1, fast);
  retarget(water.value_0, water.target_0, cursor, exe);
  retarget(water.value_1, water.target_1, cursor, exe);
  out.second = trig_angles_vector(tables.sin, water.value_0, water.value_1, 5);
  return out;
}

}  // namespace gw::sim
