// libs/sim/chicken.hpp: the chicken of the chicken game: it sits somewhere on the course, hops
// now and then, turns to the nearest human kart and, once caught, bursts and reappears elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sim/kart.hpp"
#include "sim/stunt.hpp"
#include "sim/tables.hpp"

namespace gw::sim {

// Declared here only, so that the race context can hold the chicken.
struct RaceContext;
struct CourseWorld;

/// The chicken (world units, y down).
struct Chicken {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  std::int32_t vy = 0;         // per VBlank
  std::int32_t ceiling_y = 0;  // a surface above its spawn point, valid with has_ceiling
  std::int32_t floor_y = 0;    // the ground at its spawn point
  std::int32_t section = -1;   // place on the stunt course's gates (gate x 128 + fraction)
  std::int16_t heading = 0;
  std::uint8_t grounded = 0;      // only a grounded chicken moves
  std::uint8_t has_ceiling = 0;
  bool operator==(const Chicken&) const = default;
};

/// Trials a spawn makes before it gives up (the avoid radius has shrunk to nothing long before).
inline constexpr std::uint32_t CHICKEN_SPAWN_TRIALS = 4096;
/// A terrain path segment with this mark is never a spawn region.
inline constexpr std::int16_t CHICKEN_REGION_EXCLUDED = 128;

/// A rumble request on a kart: strength and duration (the collision module's rule).
using RumbleRequest = std::function<void(KartState&, std::uint8_t strength, std::uint8_t duration)>;

/// The course kind of a course with stunt gates (the course row's `course_kind`).
inline constexpr std::int16_t COURSE_KIND_STUNT = 3;

/// Appends {character * 256, code} to the cue list unless cues are muted or it holds 256.
void race_cue_push(RaceContext& race, std::uint8_t character, std::uint8_t code);

/// The positions of the first n karts.
std::vector<Point3> chicken_kart_points(std::span<KartState* const> karts, std::size_t n);

/// Places the chicken on a floor away from `avoid` (the terrain's spawn regions when it has
/// any, else around the avoid points). Fails the tick with "chicken: every spawn region is
/// excluded" or "chicken: no floor found in 4096 spawn trials" instead of searching forever; a
/// region of no points or a point past the list is a division or index fault. On a stunt course
/// the chicken's gate section is found anew.
void chicken_spawn(Chicken& chicken, RaceContext& race, const CourseWorld& world,
                   std::span<const Point3> avoid, std::uint32_t& rand_seed,
                   const StuntLists& stunt);

/// One tick of the chicken: fall, land or hop, turn to the nearest human kart, and the catch.
/// `karts` lists the karts in kart order (human karts first).
void chicken_tick(std::span<KartState* const> karts, Chicken& chicken, RaceContext& race,
                  const CourseWorld& world, std::uint32_t& rand_seed, const StuntLists& stunt,
                  const RumbleRequest& rumble);

/// The feather cloud at the chicken.
void chicken_burst(const Chicken& chicken, RaceContext& race, const ExeText& exe);

}  // namespace gw::sim
