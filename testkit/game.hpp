// testkit/game.hpp: the files of the test kit's small complete game, as they lie on its disc.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/bytes.hpp"

namespace gw::testkit {

/// The course the comparison grid starts on and a race runs on when the run names no course; the
/// test game lays it out as the race course, and the world table makes it a race with rivals.
inline constexpr std::uint8_t ORACLE_GRID_COURSE_ID = 3;

/// That course's lift: terrain group 0 is a square platform (x, z centre and half side, terrain
/// units) off the loop at height GRID_LIFT_PLATFORM_Y (y grows downwards), which lift 0 carries
/// from offset GRID_LIFT_START down to GRID_LIFT_END and back, waiting at each end.
inline constexpr std::array<std::int32_t, 2> GRID_LIFT_PLATFORM = {2900, -2600};
inline constexpr std::int32_t GRID_LIFT_HALF = 300;
inline constexpr std::int32_t GRID_LIFT_PLATFORM_Y = -640;
inline constexpr std::int32_t GRID_LIFT_START = 0;
inline constexpr std::int32_t GRID_LIFT_END = 512;

/// The courses of race-list entries 0, 5 and 10, laid out as the race course.
inline constexpr std::array<std::uint8_t, 3> SOAK_COURSE_IDS = {0, 8, 18};

/// League 0's course 9 and world 6's courses 26 and 27, laid out as the race course. Of league
/// 0's other courses 0 and 8 are too, 1 is the race course and 5 the short course; 4 is the
/// proving course's id, whose files tests add to this game, so it has none here.
inline constexpr std::array<std::uint8_t, 3> EXTRA_LAYOUT_COURSE_IDS = {9, 26, 27};

struct GameFile {
  /// Path on the disc without version ("ZQVX_518.26", "COURSES/DOCK.DAT").
  std::string path;
  Bytes bytes;
};

/// The race course's terrain, scenery, scene pack and sky at course `id`'s paths.
std::vector<GameFile> race_course_layout_files(std::uint8_t id);

/// Every file of the test game's disc.
std::vector<GameFile> test_game_files();

}  // namespace gw::testkit
