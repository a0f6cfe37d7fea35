// testkit/proving_course.hpp: a race course that makes every step of a kart's tick act: the
// fixture loop with a grid two abreast (the karts touch from the start), a deflector wall
// across the racing line, a ramp that ends in a drop, a pool of water, a conveyor, and rows of
// item boxes and charges across the line.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "testkit/dat.hpp"
#include "testkit/game.hpp"
#include "testkit/ter.hpp"

namespace gw::testkit {

/// The proving course's id: a race course of the standard table that the test game leaves
/// empty.
inline constexpr std::uint8_t PROVING_COURSE_ID = 4;

/// Where each feature lies on the loop, in turns from the start (x, z terrain units by
/// race_course_path_node's circle).
inline constexpr double PROVING_CHARGES_TURN = 0.15;
inline constexpr double PROVING_WALL_TURN = 0.25;
inline constexpr double PROVING_BOXES_TURN = 0.35;
inline constexpr double PROVING_RAMP_TURN = 0.5;
inline constexpr double PROVING_WATER_TURN = 0.7;
inline constexpr double PROVING_CONVEYOR_TURN = 0.85;

/// A point of the loop (x, z terrain units) at `turn`, `out` units outside the racing line.
std::array<std::int32_t, 2> proving_loop_point(double turn, std::int32_t out = 0);

TerBuilder proving_course_ter();
DatBuilder proving_course_dat();

/// "COURSE_04/TRACK04.TER" and ".DAT".
std::vector<GameFile> proving_course_files();

/// The test game's files and the proving course's.
std::vector<GameFile> proving_game_files();

}  // namespace gw::testkit
