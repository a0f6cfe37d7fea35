// testkit/short_course.hpp: the test game's short race course, which a kart finishes in about
// 35 s, the countdown included, with only its accelerator held. Its karts never steer: the start
// lane runs straight through the start/finish line into a warp that carries them to a return
// lane, whose own warp sets them down on the start lane again behind the line. Each lap is two
// warps and two lanes; the grid lies just behind the line, so the first crossing ends lap 1 at
// once.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "testkit/dat.hpp"
#include "testkit/game.hpp"
#include "testkit/ter.hpp"

namespace gw::testkit {

/// The short course's id: world 1's second race course (a save slot, and league 0's fourth
/// race). Course 4, world 1's first, is the proving course's id, whose files some tests add.
inline constexpr std::uint8_t SHORT_COURSE_ID = 5;
/// The lanes (z, terrain units): the start lane runs towards +x, the return lane towards -x.
inline constexpr std::int32_t SHORT_START_LANE_Z = 0;
inline constexpr std::int32_t SHORT_RETURN_LANE_Z = 3200;
/// x of the start/finish line (crossed moving +x), of the two warps' sources and of where the
/// near warp sets the karts down on the start lane.
inline constexpr std::int32_t SHORT_LINE_X = -1000;
inline constexpr std::int32_t SHORT_FAR_WARP_X = 0;
inline constexpr std::int32_t SHORT_NEAR_WARP_X = -900;
inline constexpr std::int32_t SHORT_RESTART_X = -1500;

TerBuilder short_course_ter();
DatBuilder short_course_dat();

/// The course's terrain, DAT, RAW and sky at course `id`'s paths.
std::vector<GameFile> short_course_files(std::uint8_t id);

}  // namespace gw::testkit
