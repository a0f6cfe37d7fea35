// libs/sim/items/path_move.hpp: the path special: a kart with a full special charge hands its
// steering to the course path and is pulled along the racing line at a fixed pace.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/ai.hpp"
#include "sim/kart.hpp"
#include "sim/session.hpp"
#include "sim/world.hpp"

namespace gw::sim::items {

// Kart record offsets of the path special.
inline constexpr std::uint32_t PS_EFFECT_BITS = 852;  // u32
inline constexpr std::uint32_t PS_TARGET = 1000;      // 3 x i32, path point << 5
inline constexpr std::uint32_t PS_CHASE = 1028;       // 3 x i32
inline constexpr std::uint32_t PS_PREVIOUS = 744;     // 3 x i32
inline constexpr std::uint32_t PS_VELOCITY = 756;     // 3 x i32
inline constexpr std::uint32_t PS_SCALE = 1090;       // i16
inline constexpr std::uint32_t PS_SPIN_DIR = 1154;    // i16
inline constexpr std::uint32_t PS_SPIN_STEP = 1156;   // u16
inline constexpr std::uint32_t PS_CHARGE = 1162;      // i16, 420 full
inline constexpr std::uint32_t PS_SEGMENT = 1180;     // i16, -1 none
inline constexpr std::uint32_t PS_POINT = 1182;       // i16
inline constexpr std::uint32_t PS_STATE = 1238;       // u8

// Special states.
inline constexpr std::uint8_t PATH_SPECIAL_NONE = 0;
inline constexpr std::uint8_t PATH_SPECIAL_FORWARD = 1;
inline constexpr std::uint8_t PATH_SPECIAL_BACKWARD = 2;
inline constexpr std::uint8_t PATH_SPECIAL_ENDING = 3;

using ItemEvents = std::vector<std::array<std::uint8_t, 16>>;

/// Starts the path special of kart `index`: forward, or backward when race flag 0x0002 is set,
/// aiming two path points on from the kart's path position. Re-rolls the kart's attitude with
/// the random byte stream and appends the event {5, index}. Junctions draw from `rand`.
void specials_path_start(KartState& kart, RaceContext& race, const CourseWorld& world,
                         std::uint8_t index, const AiRandom& rand, ItemEvents& events);

/// The kart update's step while the special runs (any state but 0): scale from the charge
/// (shrinking in the first 32 VBlanks, hidden, growing back in the last 32), spin cleared, a
/// rumble of 200 for 50 VBlanks, the charge drained in states 1 and 2 (state 3 once it is
/// gone), then the walk.
void specials_path_tick(KartState& kart, RaceContext& race, const CourseWorld& world,
                        const AiRandom& rand);

/// Moves the kart for the tick's VBlanks after its chase point, recomputing velocity and
/// heading. Does nothing without a special path segment. Faults: "special state 1 / 2 walked"
/// (a near step in state 0), the division fault for a tick of 0 VBlanks, and path indexes out
/// of range.
void specials_walk(KartState& kart, RaceContext& race, const CourseWorld& world,
                   const AiRandom& rand);

}  // namespace gw::sim::items
