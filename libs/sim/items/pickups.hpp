// libs/sim/items/pickups.hpp: the course's pickups (weapon boxes, charge pickups, challenge
// objects): their layout at session start, collection by karts, and the shrink, wait and grow
// cycle with which a taken pickup comes back.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "sim/items/items.hpp"
#include "sim/kart.hpp"
#include "sim/session.hpp"
#include "sim/world.hpp"

namespace gw::sim::items {

inline constexpr std::size_t BOX_FIRST = 0;
inline constexpr std::size_t BOX_SLOTS = 48;
inline constexpr std::size_t CHALLENGE_FIRST = 48;
inline constexpr std::size_t CHALLENGE_SLOTS = 16;
inline constexpr std::size_t CHARGE_FIRST = 64;
inline constexpr std::size_t CHARGE_SLOTS = 128;

/// Lays out the pickups from the course's box (kind 19), charge (kind 18) and challenge (kind
/// 12) point lists; a list of the wrong length is left out. With `hide` 0 every challenge object
/// starts hidden. Charge pickups draw their kind from `rand_seed`.
void pickups_new(ItemState& items, const SpecialPaths& lists, std::uint8_t hide,
                 std::uint32_t& rand_seed);

/// Shows or hides the challenge objects by the challenge progress already won.
void pickups_reset(ItemState& items, std::uint8_t progress);

/// Everything one tick needs beyond the state it changes.
struct PickupTick {
  std::span<const Point3> player_points;  // human players' points, world units / 32
};

/// One tick: collection by `karts` (in kart order), motion, respawn and sparkles. Reads the race
/// context's game mode (`game_type`), human players (`players`), VBlanks, random cursor and
/// effects block. A list or table index out of range is an index fault of the tick.
void pickups_tick(std::span<KartState* const> karts, ItemState& items, ChallengeState& challenge,
                  RaceContext& race, const CourseWorld& world, const SpecialPaths& lists,
                  const PickupTick& in, std::uint32_t& rand_seed);

/// Records a finished challenge step for the kart.
void pickups_challenge_done(KartState& kart, ChallengeState& challenge, RaceContext& race,
                            std::uint8_t code, std::uint8_t bit, std::uint8_t mark);

/// Appends the sound request {0, id, pitch, left, right}.
void race_sound_request(RaceContext& race, std::uint16_t id, std::uint16_t pitch,
                        std::uint16_t left, std::uint16_t right);

/// The 12-byte points (x, y, z little-endian i32) in bytes [range.first, range.second); a range
/// past the bytes is an index fault.
std::vector<Point3> pickups_read_points(std::span<const std::uint8_t> bytes,
                                        std::pair<std::size_t, std::size_t> range);

}  // namespace gw::sim::items
