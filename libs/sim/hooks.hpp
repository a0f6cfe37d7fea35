// libs/sim/hooks.hpp: how the ground treats a kart after its move: teleports through the
// course's warp records and warp pairs, grab hooks, the ground follower and the scripted path.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "sim/function_ref.hpp"
#include "sim/update.hpp"

namespace gw::sim {

/// A warp record: source point, destination point, direction point (course units).
using WarpRecord = std::array<std::int32_t, 9>;

/// VBlanks of a whole warp: 60 leaving, 120 travelling, 60 arriving.
inline constexpr std::uint8_t WARP_DONE_TIME = 240;

/// The course data the ground step reads.
struct WarpCourse {
  std::span<const WarpRecord> records;
  std::optional<std::span<const Point3>> pairs;          // entry and direction point per pair
  std::optional<std::span<const Point3>> script_points;  // the scripted path
  std::array<std::uint8_t, 2> script_cursor{};           // the race's scripted-path cursor pair
};

/// The actors the ground step hands the kart to; an empty one does nothing.
struct GroundActors {
  FunctionRef<void(KartState&)> ground_follow;
  FunctionRef<void(KartState&)> stunt_kart_tick;
  FunctionRef<void(KartState&)> stunt_zone_tick;
  FunctionRef<void(KartState&)> objects_kart_reset;
  FunctionRef<void(KartState&)> objects_kart_contact;
};

/// from + (to - from) x t / 120 on each axis (t in 0..119).
Point3 warp_lerp(const Point3& from, const Point3& to, std::int32_t t);

/// The warp search and sequence of one tick; true when the kart skips the ground this tick.
bool kart_warp_step(KartState& m, RaceContext& race, const MotionWorld& world,
                    const WarpCourse& course);

/// Grab hooks (the race's hook records): taking a free hook near an airborne kart, letting go on
/// the hook's release request, and being pulled toward the held hook. A VBlank count of 0 while
/// held is the division failure.
void kart_hook_step(KartState& m, RaceContext& race);

/// The whole ground step: stunt actors, warps, hooks, the ground follower, the scripted path
/// and the stunt zone.
void kart_ground_step(KartState& m, RaceContext& race, const MotionWorld& world,
                      const WarpCourse& course, const GroundActors& actors);

}  // namespace gw::sim
