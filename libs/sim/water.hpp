// libs/sim/water.hpp: the session's water state: slowly wandering angles and free-running wave
// phases, advanced every tick, from which the kart update takes two direction vectors.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sim/exe.hpp"
#include "sim/tables.hpp"

namespace gw::sim {

/// Bytes of the game's water record: fourteen little-endian 16-bit values.
inline constexpr std::size_t WATER_RECORD_SIZE = 28;

/// Four eased values with their targets, then six 12-bit phases of which `phase_fixed` stays as
/// loaded. The front end's moving scenery reads `phase_2`, `phase_3` and `phase_4`.
struct WaterState {
  std::int16_t value_0 = 0;
  std::int16_t target_0 = 0;
  std::int16_t value_1 = 0;
  std::int16_t target_1 = 0;
  std::int16_t value_2 = 0;
  std::int16_t target_2 = 0;
  std::int16_t value_3 = 0;
  std::int16_t target_3 = 0;
  std::uint16_t phase_0 = 0;
  std::uint16_t phase_1 = 0;
  std::uint16_t phase_fixed = 0;
  std::uint16_t phase_2 = 0;
  std::uint16_t phase_3 = 0;
  std::uint16_t phase_4 = 0;
  bool operator==(const WaterState&) const = default;
};

/// The state of a water record in the game's layout (phases at 0..11, value and target pairs at
/// 12..27). A record shorter than 28 bytes stops with the index failure at its first missing
/// byte.
WaterState water_state(std::span<const std::uint8_t> bytes);

/// The two direction vectors of a tick (4096 = 1.0).
struct WaterVectors {
  std::array<std::int16_t, 3> first{};   // from value_2 and value_3
  std::array<std::int16_t, 3> second{};  // from value_0 and value_1
  bool operator==(const WaterVectors&) const = default;
};

/// Advances the phases by `vblanks`, eases the values toward their targets (16 and 32 a VBlank)
/// and gives a value that sits on its target a new target: the signed executable byte at
/// `cursor` times 4, the cursor moving on by one. Reads outside the text stop the tick.
WaterVectors camera_oscillate(WaterState& water, const TrigTables& tables, std::uint32_t vblanks,
                              std::uint32_t& cursor, const ExeText& exe);

}  // namespace gw::sim
