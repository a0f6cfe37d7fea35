// libs/sim/breakables.hpp: breakables, terrain groups a weapon can knock out: the 20-byte
// breakable record made from a course's breakable slot and the DAT, the start state list, the
// hit that knocks a group out and the terrain that follows the states.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "assets/dat.hpp"
#include "assets/ter.hpp"
#include "sim/tables.hpp"

namespace gw::sim {

struct RaceContext;
struct CourseWorld;

/// One breakable slot of a course: a special-slot reference of the DAT (bit 15 set: none), a
/// kind byte and the group number (order).
struct BreakableSlot {
  std::uint16_t slot = 0;
  std::uint8_t kind = 0;
  std::uint8_t order = 0;
  bool operator==(const BreakableSlot&) const = default;
};

/// One breakable (20 bytes in the game).
struct BreakableRecord {
  std::uint32_t has_point = 0;  // bit 0
  Point3 point{};               // world units
  std::int16_t object = -1;     // special-slot reference, -1 for none
  std::uint8_t kind = 0;
  std::uint8_t group = 0;
  bool operator==(const BreakableRecord&) const = default;
};

/// Breakable states: 2 untouched, 1 solid, 0 broken.
inline constexpr std::uint8_t BREAKABLE_UNTOUCHED = 2;
inline constexpr std::uint8_t BREAKABLE_SOLID = 1;
inline constexpr std::uint8_t BREAKABLE_BROKEN = 0;

/// The record of a packed entry (reference in bits 0..15, kind byte, group number): when the
/// reference's bit 15 is clear and names a special slot holding an object whose model kind bits
/// are 1 and whose descriptor the DAT has, the point is the descriptor's position x 32 and the
/// flag is 1; otherwise the flag is 0 and the point (0, 0, 0).
BreakableRecord breakables_point_of(std::uint32_t packed, const assets::CourseDat& dat);

/// The same for one slot entry (packed as slot | kind << 16 | order << 24).
BreakableRecord breakable_from_slot(const BreakableSlot& slot, const assets::CourseDat& dat);

/// The start state list: n bytes of 2; each record whose group is below n makes its byte 1;
/// with rule byte 7 and n > 2, byte 2 is 0.
std::vector<std::uint8_t> breakables_new(std::uint8_t rule, std::uint32_t n,
                                         std::span<const BreakableRecord> records);

/// A weapon's hit on terrain group `group` at `point` (world units) with angle `angle`: breaks
/// the group when the world has a breakable record for it (with rule byte 4 records of group 1
/// do not count), throws the debris particles, plays the sound, queues the object's spawn
/// request and applies the course's rule (4: group 0 takes group 1 along; 7: breaking group 1
/// makes group 2 solid). True when something broke.
bool breakables_hit(RaceContext& race, const CourseWorld& world, std::uint32_t group,
                    const Point3& point, std::int32_t angle);

/// Brings the terrain in line with the states: `follower` holds what the terrain shows per
/// group. A group in state 0 or 1 that the terrain does not show is switched off or on. A group
/// the terrain shows switched while its state is 2 (untouched) or absent - a switch made by a
/// step that a restore discarded - is switched back on; the follower then matches `states`.
void breakables_resize(assets::Terrain& terrain, std::vector<std::uint8_t>& follower,
                       std::span<const std::uint8_t> states);

}  // namespace gw::sim
