// testkit/course_fixture.hpp: one complete race course for world loading and race tests: its
// terrain (a floor under the start grid and a looping path), its DAT (start grid, progress
// ring, object, lift and pickup chunks, breakable objects behind special slots), the lead
// character's model, and the executable tables the world loader reads beyond the standard ones.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/dat.hpp"
#include "testkit/exe.hpp"
#include "testkit/game.hpp"
#include "testkit/course_scenery.hpp"
#include "testkit/mdl.hpp"
#include "testkit/ter.hpp"

namespace gw::testkit {

/// The fixture's course id (a race course of the standard course table).
inline constexpr std::uint8_t RACE_COURSE_ID = 1;
/// Start grid pairs and progress ring points of the fixture's DAT.
inline constexpr std::size_t RACE_COURSE_GRID = 6;
inline constexpr std::size_t RACE_COURSE_RING = 16;
/// Distinct nodes of the course path's one looping section.
inline constexpr std::size_t RACE_COURSE_PATH = 16;
/// The anchor (header bytes 4..15 of part 0) of the fixture's lead model.
inline constexpr std::array<std::int32_t, 3> RACE_COURSE_ANCHOR = {12, -340, 56};

/// Node i of the course path (x, z in terrain units): a circle of radius 1500 that starts at
/// (128, 40), the middle of the grid, and runs towards +x first.
std::array<std::int32_t, 2> race_course_path_node(std::size_t i);
/// The x and z (course units) of grid slot i: on the loop, slot 0 at its start.
std::array<std::int32_t, 2> race_course_grid_point(std::size_t i);
/// The floor point (terrain units) at `turn` (fractions of a lap from the start) of a circle
/// round the loop's centre whose radius is the loop's plus `beside` (outwards when positive).
std::array<std::int32_t, 3> race_course_loop_point(double turn, std::int32_t beside);

/// The disc path of the course's files without extension ("COURSE_01/TRACK01").
std::string race_course_path();

/// Terrain of one flat floor face (height 0, normal up) from `min` to `max` (x, z), listed in
/// every cell of side `cell`.
TerBuilder flat_floor_ter(std::array<std::int32_t, 2> min, std::array<std::int32_t, 2> max,
                          std::int32_t cell);

/// The course's builders, for tests that change one thing before building.
TerBuilder race_course_ter();
DatBuilder race_course_dat();
MdlBuilder race_course_model();
/// race_course_dat() with the course's scenery (add_course_scenery): the DAT on the disc.
DatBuilder race_course_scenery_dat(CourseMirror mirror);

/// "{path}.TER", "{path}.DAT" (with the scenery) and "CHARS_A/ZEBLOT.MDL", built from the
/// builders above.
std::vector<GameFile> race_course_files();

/// Tables the world and the race read that standard_tables() leaves unwritten: the square-root
/// entries just before the square-root table, the 41 particle kind words and the four start
/// buttons. Writes only bytes not written yet, so it can run after standard_tables().
void race_course_exe_tables(ExeBuilder& exe);

}  // namespace gw::testkit
