// libs/sim/ai.hpp: the computer drivers: walks along the course's path graph, the path driver,
// the arena driver and the steering that turns a target point into pad words.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "assets/ter.hpp"
#include "sim/exe.hpp"
#include "sim/kart.hpp"
#include "sim/session.hpp"
#include "sim/tables.hpp"
#include "sim/world.hpp"

namespace gw::sim {

// Bits of the PlayStation pad word.
inline constexpr std::uint16_t PAD_SELECT = 1u << 0;
inline constexpr std::uint16_t PAD_START = 1u << 3;
inline constexpr std::uint16_t PAD_UP = 1u << 4;
inline constexpr std::uint16_t PAD_RIGHT = 1u << 5;
inline constexpr std::uint16_t PAD_DOWN = 1u << 6;
inline constexpr std::uint16_t PAD_LEFT = 1u << 7;
inline constexpr std::uint16_t PAD_L2 = 1u << 8;
inline constexpr std::uint16_t PAD_R2 = 1u << 9;
inline constexpr std::uint16_t PAD_L1 = 1u << 10;
inline constexpr std::uint16_t PAD_R1 = 1u << 11;
inline constexpr std::uint16_t PAD_TRIANGLE = 1u << 12;
inline constexpr std::uint16_t PAD_CIRCLE = 1u << 13;
inline constexpr std::uint16_t PAD_CROSS = 1u << 14;
inline constexpr std::uint16_t PAD_SQUARE = 1u << 15;

// Kart record offsets the drivers read and write (kart_u8 ... by record offset).
inline constexpr std::uint32_t AI_DEAD_ZONE = 382;      // i16, steering dead zone
inline constexpr std::uint32_t AI_TARGET = 1000;        // 3 x i32, world units / 32
inline constexpr std::uint32_t AI_LANE_OFFSET = 1020;   // i32
inline constexpr std::uint32_t AI_SPEED = 1024;         // i32
inline constexpr std::uint32_t AI_DAMAGE_TOTAL = 1088;  // i16
inline constexpr std::uint32_t AI_CHARGE = 1162;        // i16, 420 = an item is ready
inline constexpr std::uint32_t AI_FLAGS = 1174;         // u16, modes and habits
inline constexpr std::uint32_t AI_SEGMENT = 1176;       // i16, -1 none
inline constexpr std::uint32_t AI_POINT = 1178;         // i16
inline constexpr std::uint32_t AI_PLACE = 1214;         // u8
inline constexpr std::uint32_t AI_WATER = 1224;         // u8
inline constexpr std::uint32_t AI_LOOK_COUNTER = 1227;  // u8
inline constexpr std::uint32_t AI_HELD = 1238;          // u8
inline constexpr std::uint32_t AI_KART_NUMBER = 1239;   // u8
inline constexpr std::uint32_t AI_RIVAL = 1244;         // u8, 255 none
inline constexpr std::uint32_t AI_DIRECTION = 1247;     // u8
inline constexpr std::uint32_t AI_TURNTABLE = 1252;     // i8, -1 none
inline constexpr std::uint32_t AI_SURFACE = 1267;       // u8
inline constexpr std::uint32_t AI_NO_RANDOM = 1273;     // u8, low 7 bits
inline constexpr std::uint32_t AI_NO_LANE = 1280;       // u8
inline constexpr std::uint32_t AI_RIVAL_NEAR = 1281;    // u8

// Bits of the kart flags (record 1174).
inline constexpr std::uint16_t AI_FLAG_DRIVEN = 1u << 0;  // set with either mode
inline constexpr std::uint16_t AI_FLAG_HABIT_1 = 1u << 1;
inline constexpr std::uint16_t AI_FLAG_HABIT_2 = 1u << 2;
inline constexpr std::uint16_t AI_FLAG_PATH = 1u << 3;
inline constexpr std::uint16_t AI_FLAG_CHASE = 1u << 4;

/// The special charge of a kart whose item is ready, and what a release leaves.
inline constexpr std::int16_t AI_CHARGE_FULL = 420;
inline constexpr std::int16_t AI_CHARGE_RELEASED = 210;

/// A random source of the path walks: one PsRand value (0..32767) per call. The drivers draw
/// on the session's seed; the camera may hand a source that does not advance it.
using AiRandom = std::function<std::uint32_t()>;

/// A position on the path graph with the direction change summed on the way (12-bit angle
/// units, 16 bits).
struct AiPathStep {
  std::int16_t segment = -1;  // -1: none
  std::int16_t point = 0;     // within the segment
  std::uint16_t turn = 0;
  bool operator==(const AiPathStep&) const = default;
};

/// `n` points on in increasing point order. Past a segment's last point the walk enters a
/// successor at its point 1: the first with `first_branch`, else drawn (each further successor
/// replaces the choice when its draw is at most 0x3FFF); without successors it stays on the last
/// point. Segment -1 or n < 1: unchanged, turn 0. Path tables read outside their length stop the
/// tick with the index failure.
AiPathStep ai_path_advance(const assets::Terrain& ter, std::int16_t segment, std::int16_t point,
                           std::int32_t n, bool first_branch, const AiRandom& rand);

/// `n` points back in decreasing point order, entering a predecessor at its point count - 2 (or
/// staying at point 0 without one). From a segment without predecessors it first advances until
/// it leaves the segment, each extra step costing one of `n`; n = -1 there leaves the position
/// unchanged. Segment -1 is returned unchanged.
AiPathStep ai_path_walk(const assets::Terrain& ter, std::int16_t segment, std::int16_t point,
                        std::int32_t n, bool first_branch, const AiRandom& rand);

/// A random source drawing PsRand values from `seed`, which it advances.
AiRandom ai_random_from(std::uint32_t& seed);

/// The backward path walk as the race routines call it: (section, node, count) -> (section,
/// node), branches drawn from `rand`.
struct AiPathWalker {
  const assets::Terrain& ter;
  const AiRandom& rand;
  std::pair<std::int16_t, std::uint16_t> operator()(std::int16_t section, std::uint16_t node,
                                                    std::int32_t count) const;
};

/// What the session's driver pass hands every computer driver of a tick.
struct DriverBlock {
  std::vector<Point3> kart_points;  // per kart number, world units
  std::int16_t look_threshold = 0;  // look-ahead counter above it: one point more
  std::uint8_t flags = 0;           // bit 0: item buttons for karts without a mode
  std::uint8_t place = 0;           // compared with a kart's place (record 1214)
  std::uint16_t racers = 0;         // racing karts, for the kart-table step
  std::uint8_t item_flag = 0;       // the race context's item flag, copied by the pass
  bool operator==(const DriverBlock&) const = default;
};

/// A pad word and the steering error (or, past the steering, the turn it was given).
struct AiSteer {
  std::uint16_t pad = 0;
  std::int32_t value = 0;
  bool operator==(const AiSteer&) const = default;
};

/// Steering, throttle, brake, hop and item buttons toward `target` (world units / 32).
/// `segment` is -1 or a path segment that, when it differs from the kart's, asks for the brake.
/// An item released without a button leaves the charge at 210 and runs the kart-table step.
AiSteer ai_steer_pad(KartState& kart, RaceContext& race, const DriverBlock& block,
                     const CourseWorld& world, const Point3& target, std::int16_t segment,
                     std::uint16_t turn, std::uint32_t& rand_seed);

/// The path driver: follows the path graph some points ahead with the kart's lane offset, and
/// stores the path's turn in `path_turn` (the first of the kart's pair of records 1184/1186). 0 for
/// a kart without a segment or held by a special.
std::uint16_t ai_driver_tick(std::uint16_t& path_turn, KartState& kart, RaceContext& race,
                             const DriverBlock& block, const CourseWorld& world,
                             std::uint8_t direction, std::uint32_t& rand_seed);

/// The arena driver: switches on `path_timer` (300..600 VBlanks) between the path driver and
/// chasing the nearest rival. A rival number past the block's karts stops the tick.
std::uint16_t ai_drivers_tick(std::uint16_t& path_turn, std::uint16_t& path_timer, KartState& kart,
                              RaceContext& race, const DriverBlock& block, const CourseWorld& world,
                              std::uint32_t& rand_seed);

/// Failure of a random draw at load.
struct RandomModError {
  std::string text;
  bool operator==(const RandomModError&) const = default;
};

/// The executable byte at `cursor` modulo n; the cursor moves on by one. n = 0 comes from damaged
/// data and is refused before anything is read: "random draw modulo 0 at table address
/// {cursor:08X}". A cursor outside the text stops with the executable's address failure.
std::expected<std::uint8_t, RandomModError> race_table_random_mod(std::uint32_t& cursor,
                                                                  const ExeText& exe,
                                                                  std::int16_t n);

}  // namespace gw::sim
