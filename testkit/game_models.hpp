// testkit/game_models.hpp: the racers' models as the test game's disc holds them, shaped as the
// game's are so that a kart seen from a chase camera stands on the road: a vehicle's model has
// its origin on the ground, its first parts are wheels at their axles (each touching the ground)
// and its last part the chassis with a semi-transparent screen; a character has its body at its
// anchor reaching down to the seat and a head tied to the body by a neck link.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "testkit/bytes.hpp"

namespace gw::testkit {

/// A wheel's radius, and where the wheels stand about the origin (x either side, z ahead and
/// behind), in model units.
inline constexpr std::int16_t GAME_WHEEL_RADIUS = 60;
inline constexpr std::int16_t GAME_WHEEL_TRACK = 150;
inline constexpr std::int16_t GAME_WHEEL_BASE = 180;

/// Wheel `w` of `wheels` (4: the corners, front pair first; 2: the front and rear axles; 1: the
/// middle): its part position, a wheel radius above the ground.
std::array<std::int32_t, 3> game_wheel_position(std::size_t w, std::size_t wheels);

/// A vehicle of `wheels` wheel parts and a chassis part after them, in colours chosen by `id`.
Bytes game_vehicle_mdl(std::uint8_t id, std::size_t wheels);

/// A character whose body part sits at `anchor` (its part 0 position) and reaches down to the
/// seat, then a segment list of the body (id 101) and a head part above the body whose neck
/// link names segment 1, with an opaque face and a semi-transparent visor.
Bytes game_character_mdl(std::uint8_t id, const std::array<std::int32_t, 3>& anchor);

}  // namespace gw::testkit
