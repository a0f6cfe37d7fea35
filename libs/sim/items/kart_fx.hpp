// libs/sim/items/kart_fx.hpp: the particles and sparks a kart near a view throws every tick
// (sparks, bursts, wheel dust, splashes and puffs, exhaust, body smoke, impact bursts), read from
// its record bytes alone.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/exe.hpp"
#include "sim/session.hpp"
#include "sim/tables.hpp"

namespace gw::sim::items {

inline constexpr std::uint32_t FX_BURST_COLOURS_ADDR = 0x800AC1D8;
inline constexpr std::uint32_t FX_EMITTER_COLOURS_ADDR = 0x800AC198;
inline constexpr std::uint32_t FX_PUFF_COLOUR_ADDR = 0x800ACD15;

using Matrix3 = std::array<std::array<std::int16_t, 3>, 3>;

/// Radius of part p (record 54 + 44p) times scale / 4096.
std::int16_t kart_fx_part_size(std::span<const std::uint8_t> record, std::uint32_t p,
                               std::int32_t scale);

/// The second rotation matrix (record 428..445), row by row.
Matrix3 kart_fx_matrix(std::span<const std::uint8_t> record);

/// The random-table bytes at cursor + a .. cursor + b - 1; the cursor stays.
std::vector<std::uint8_t> kart_fx_peek_bytes(const RaceContext& race, const ExeText& exe,
                                             std::uint32_t a, std::uint32_t b);

/// One kart's effects of this tick. `views` are 0..2 view points (coordinates >> 5; more is a
/// fault of the tick), `smoke` the race's smoke switch, `vblanks` the tick's VBlanks and
/// `colour` the colour scratch shared by every kart of the tick. A record too short for a
/// field read is an index fault of the tick.
void kart_fx_tick(std::span<const std::uint8_t> record, RaceContext& race, const ExeText& exe,
                  std::span<const Point3> views, std::uint8_t smoke, std::uint32_t vblanks,
                  std::array<std::int32_t, 3>& colour);

}  // namespace gw::sim::items
