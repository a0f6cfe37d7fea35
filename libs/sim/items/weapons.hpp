// libs/sim/items/weapons.hpp: projectiles: launching the held weapon into one of the race's four
// item slots, their flight along the path, off walls, floors and ceilings, the hits on karts
// and breakables, their trails, and the explosion that ends them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sim/ai.hpp"
#include "sim/items/items.hpp"
#include "sim/kart.hpp"
#include "sim/session.hpp"
#include "sim/tables.hpp"
#include "sim/world.hpp"

namespace gw::sim::items {

// Sounds of the projectiles.
inline constexpr std::uint16_t WEAPON_PITCH = 5632;
inline constexpr std::uint16_t SOUND_LAUNCH = 19;
inline constexpr std::uint16_t SOUND_LAUNCH_HOPPER = 23;
inline constexpr std::uint16_t SOUND_EXPLODE = 20;
inline constexpr std::uint16_t SOUND_HOP = 21;
inline constexpr std::uint16_t SOUND_HIT = 10;
inline constexpr std::uint16_t SOUND_CHIRP = 11;
inline constexpr std::uint16_t SOUND_BOUNCE = 33;

// Item event kinds (16-byte records of the item event list).
inline constexpr std::uint8_t EVENT_LAUNCH = 1;
inline constexpr std::uint8_t EVENT_HIT = 2;
inline constexpr std::uint8_t EVENT_END = 3;

/// The launch event {1, kart, hand (0 first, 1 second), weapon kind, slot} the kart update logs.
std::array<std::uint8_t, 16> weapons_launch_event(std::uint8_t kart, std::uint8_t hand,
                                                  std::uint8_t kind, std::uint8_t slot);

/// Launches a projectile with flag word `flags` from kart `index` of `karts` into the next
/// slot (ending the projectile still in it first) and returns the slot index. Draws two random
/// bytes; junctions of the path draw from `rand`. A kart scale of 0 is the division fault.
std::uint8_t weapons_aim(std::span<KartState* const> karts, std::size_t index, ItemState& items,
                         RaceContext& race, const CourseWorld& world, std::uint16_t flags,
                         const AiRandom& rand);

/// Advances the four slots by the tick's VBlanks. Faults: "projectile on the ground without a
/// face", the division fault (a tick of 0 VBlanks where a vertical velocity is recomputed), the
/// executable's address fault of the random stream and index faults of faces and paths.
void weapons_tick(std::span<KartState* const> karts, ItemState& items, RaceContext& race,
                  const CourseWorld& world, const AiRandom& rand);

/// The explosion of slot `slot`: shake on the owner, the burst particle, the sound and the end
/// event {3, slot, x, y, z}. The slot itself is left as it is.
void weapons_explode(ItemState& items, std::size_t slot, KartState* owner, RaceContext& race,
                     const CourseWorld& world);

/// `v` reflected off a surface with normal `n` (4096 = 1.0); unchanged when it moves away from
/// the surface.
std::array<std::int32_t, 3> weapons_reflect(const std::array<std::int32_t, 3>& v,
                                            const WorldTables& t,
                                            const std::array<std::int16_t, 3>& n);

}  // namespace gw::sim::items
