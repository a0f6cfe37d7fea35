// libs/sim/objects.hpp: the course objects read out of a course's DAT file when its world is
// loaded (pulse objects, turntables, key paths, and the lift, link and breakable lists the world
// loader fills afterwards) and what they do in a race: pulse objects switching, blowing karts
// along their axis and throwing particles, turntables carrying karts round, key path points.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "assets/dat.hpp"
#include "sim/breakables.hpp"
#include "sim/kart.hpp"
#include "sim/lifts.hpp"
#include "sim/tables.hpp"

namespace gw::sim {

struct RaceContext;
struct CourseWorld;

inline constexpr std::size_t PULSE_OBJECTS_MAX = 32;
inline constexpr std::size_t TURNTABLES_MAX = 8;
inline constexpr std::size_t KEY_PATHS_MAX = 8;
inline constexpr std::size_t KEY_PATH_POINTS = 32;

/// Five points P0..P4 (world units / 32): base, end of the axis, a rim point and two more.
using PulseObject = std::array<Point3, 5>;
/// Centre, a point on the inner edge and a point on the outer edge (world units / 32).
using Turntable = std::array<Point3, 3>;
/// A loop of 32 points (world units / 32).
using KeyPath = std::array<Point3, KEY_PATH_POINTS>;
/// An 8-byte link record: the link (u16), the tag (u16), then three state bytes.
using ObjectLink = std::array<std::uint8_t, 8>;

/// The objects of a course, kept with the world.
struct CourseObjects {
  std::vector<PulseObject> pulse_objects;   // kind 14, at most 32
  std::vector<Turntable> turntables;        // kind 17, at most 8
  std::vector<KeyPath> key_paths;           // kind 2, at most 8
  std::vector<LiftRecord> lifts;            // filled by the world loader
  std::vector<ObjectLink> object_links;     // filled by the world loader
  std::vector<BreakableRecord> breakables;  // filled by the world loader
  std::uint8_t breakable_rule = 0;          // the course's breakable rule byte (4 or 7 act)
  bool operator==(const CourseObjects&) const = default;
};

/// The first chunk of `kind` in the chunk list, or nullptr.
const assets::DatChunk* dat_first_chunk(std::span<const assets::DatChunk> chunks,
                                        std::uint16_t kind);

/// Point `i` of a chunk read from the file bytes: the three i32 at chunk offset + 4 + 12 i. A
/// point past the end of the bytes fails with "DAT kind {} point {} at 0x{:x} runs past the end
/// of the file (len 0x{:x})".
std::expected<Point3, std::string> dat_chunk_point(const assets::DatChunk& chunk,
                                                   std::span<const std::uint8_t> bytes,
                                                   std::uint64_t i);

/// Reads the pulse objects, turntables and key paths; the last three lists start empty. A
/// record past the end of the bytes is the point error of dat_chunk_point (a damaged course
/// file is reported, not fatal).
std::expected<CourseObjects, std::string> objects_build(std::span<const assets::DatChunk> chunks,
                                                        std::span<const std::uint8_t> bytes);

/// The lift links of the world's link records, in order.
std::vector<LiftLink> lift_links(std::span<const ObjectLink> links);
/// The same into `out` (refilled whole), reusing its memory.
void lift_links_into(std::vector<LiftLink>& out, std::span<const ObjectLink> links);

/// Switches the pulse objects by the race's VBlank clock; an object turning on plays its sound.
/// A pulse state entry without its object stops the tick (index fault).
void objects_tick(RaceContext& race, const CourseWorld& world);

/// Particles of the pulse objects that are on, near one of the view points (one or two, compared
/// coordinate by coordinate with the objects' base points; none: only the table bytes are
/// drawn). `seed` is the session's random generator. A radius a of -1..1 near a view stops the
/// tick with the division fault.
void objects_effects_tick(RaceContext& race, const CourseWorld& world,
                          std::span<const Point3> views, std::uint32_t& seed);

/// The push of the nearest pulse object on the kart (record 1118..1122), and the object under
/// the kart (record 1251; -1 none).
void objects_kart_contact(KartState& kart, RaceContext& race, const CourseWorld& world);

/// A grounded kart on a turntable's ring turns round its centre with the turntable's speed
/// (record 1252 names the turntable; -1 none).
void objects_kart_reset(KartState& kart, RaceContext& race, const CourseWorld& world);

/// The point (world units) at phase `phase` (15 bits) of points [start, end] of the first
/// `count` points (start = end: the whole loop); `extra` adds steps past the last point.
Point3 objects_path_position(std::span<const Point3> points, std::int32_t count,
                             std::int32_t start, std::int32_t end, std::uint16_t phase,
                             std::uint8_t extra);

}  // namespace gw::sim
