// libs/sim/ground.hpp: a kart against the course terrain after its move: sliding off walls,
// standing on the floor face under it, water, landing, the shake requests and sparks of an
// impact, and the tilt towards the floor's normal.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "assets/ter.hpp"
#include "sim/kart.hpp"
#include "sim/session.hpp"
#include "sim/tables.hpp"
#include "sim/world.hpp"

namespace gw::sim {

/// A terrain face's normal (4096 = 1.0); the third component is read signed from its attribute.
inline std::array<std::int16_t, 3> face_normal(const assets::TerFace& f) {
  return {f.attr0, f.attr1, static_cast<std::int16_t>(f.attr2)};
}

/// Normals handed in by the kart update (4096 = 1.0): the water surface's and the fixed one.
struct GroundNormals {
  std::array<std::int16_t, 3> water{};
  std::array<std::int16_t, 3> fixed{};
  bool operator==(const GroundNormals&) const = default;
};

/// What the wall test needs of the kart's move.
struct WallMotion {
  std::int16_t heading = 0;
  std::int16_t top = 0;     // record 1080: y + top is the kart's top
  std::int16_t bottom = 0;  // record 1082: y + bottom is its bottom
  std::int32_t vel_x = 0;
  std::int32_t vel_z = 0;
  std::uint8_t bounce = 0;  // sixteenths
  std::uint32_t vblanks = 2;
  bool operator==(const WallMotion&) const = default;
};

struct WallHit {
  std::uint32_t wall = 0;
  std::int32_t x = 0;  // corrected position, world units
  std::int32_t z = 0;
  std::int32_t vel_x = 0;
  std::int32_t vel_z = 0;
  std::int32_t impact = 0;        // speed into the wall, at least 256, as 16 bits
  std::int32_t heading_diff = 0;  // heading - wall direction, -2048..2048
  bool operator==(const WallHit&) const = default;
};

/// The rider byte of a carrier's 28-byte record (255: no rider).
inline constexpr std::uint8_t CARRIER_RIDER_BYTE = 27;

/// The first wall of the end cell that the move from `start` to `end` (world units) crosses from
/// the front at the kart's height, with the bounced velocity and the corrected position. A wall
/// of zero length throws base::TickFault "division by zero (the game would trap: break 0x1c00)".
std::optional<WallHit> ground_wall_slide(const WorldTables& tables, const assets::Terrain& ter,
                                         const WallMotion& motion, const Point3& start,
                                         const Point3& end);

/// The load-time check of a course's terrain against the tables ground following indexes: every
/// face that can be a kart's floor (neither special nor water) must name a surface type inside
/// the surface table. Fails with "face {} surface type {} outside the surface table ({} entries)".
std::expected<void, std::string> ground_terrain_check(const assets::Terrain& ter,
                                                      const WorldTables& tables);

/// Settles the kart on the terrain after its move (once per kart per tick). Faults: the division
/// above, "floor face" for a special face above the kart with no floor at or below the query
/// height, a VBlank count of 0 where a vertical velocity is computed, and the checked reads of
/// the terrain, tables and carriers.
void ground_follow(KartState& kart, RaceContext& race, const CourseWorld& world,
                   const GroundNormals& normals);

/// Eases the angles about x and z towards `normal` and ends the tick's ground work.
void ground_tilt_to_normal(KartState& kart, RaceContext& race, const CourseWorld& world,
                           const std::array<std::int16_t, 3>& normal);

/// A shake request (record 1207 strength, 1258 ticks left, 1259 length): taken when none runs
/// (nothing left, or a length of 0) or the running one's remaining strength, strength x left /
/// length, is below `strength`.
void kart_shake_request(KartState& kart, std::int32_t strength, std::int32_t length);

/// The same request, except on the title course.
void kart_shake(KartState& kart, const RaceContext& race, std::int32_t strength,
                std::int32_t length);

/// A shake of `strength` lasting strength / 4, except on the title course.
void kart_shake(KartState& kart, const RaceContext& race, std::int32_t strength);

/// A 12-bit angle difference folded into -2048..2048.
constexpr std::int32_t angle_fold(std::int32_t d) {
  while (d > 2048) d -= 4096;
  while (d < -2048) d += 4096;
  return d;
}

}  // namespace gw::sim
