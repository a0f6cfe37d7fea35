// testkit/proving_course.cpp: the proving course, built over the fixture race course.
#include "testkit/proving_course.hpp"

#include <algorithm>
#include <cmath>

#include "testkit/course_fixture.hpp"
#include "testkit/exe_tables.hpp"

namespace gw::testkit {

namespace {

using P = std::array<std::int32_t, 3>;

// The fixture loop: a circle of radius 1500 round (128, 1540), turn 0 at its top running +x.
constexpr double RADIUS = 1500;
constexpr double CENTRE_X = 128;
constexpr double CENTRE_Z = 1540;
constexpr double TAU = 6.283185307179586;

constexpr std::uint8_t QUAD = 0x80;
constexpr std::uint8_t KIND_WATER = 3;
constexpr std::uint8_t KIND_CONVEYOR = 12;
constexpr std::uint8_t KIND_FLOOR = 13;

// Half the width of the features laid across the line.
constexpr std::int32_t HALF_WIDTH = 320;
// How high the ramp climbs before the drop, and the water's surface over the floor (terrain
// units; y grows downwards).
constexpr std::int32_t RAMP_HEIGHT = 40;
constexpr std::int32_t WATER_HEIGHT = 6;

P at(double turn, std::int32_t out, std::int32_t y) {
  const auto [x, z] = proving_loop_point(turn, out);
  return {x, y, z};
}

// The probe counts faces whose corners turn one way seen from above (the way the fixture's
// floor lists them); corners 0 and 1 stay the leading edge either way.
std::array<P, 4> wound(std::array<P, 4> c) {
  std::int64_t area = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const P& a = c[i];
    const P& b = c[(i + 1) % 4];
    area += std::int64_t{a[0]} * b[2] - std::int64_t{b[0]} * a[2];
  }
  if (area > 0) {
    std::swap(c[0], c[1]);
    std::swap(c[2], c[3]);
  }
  return c;
}

// A quad across the line from turn `from` to turn `to`, its leading edge (corners 0 and 1) at
// `to`, heights `y_from` and `y_to`.
std::uint16_t band(TerBuilder& t, double from, double to, std::int32_t y_from, std::int32_t y_to,
                   std::uint8_t kind) {
  const std::array<P, 4> c = wound({at(to, -HALF_WIDTH, y_to), at(to, HALF_WIDTH, y_to),
                                    at(from, HALF_WIDTH, y_from), at(from, -HALF_WIDTH, y_from)});
  const std::uint16_t f = t.quad({c[0], c[1], c[2], c[3]}, QUAD, kind);
  // The normal: straight up, tilted back against the climb.
  const double mid = (from + to) / 2;
  const double run = TAU * RADIUS * (to - from);
  const double g = static_cast<double>(y_from - y_to) / run;
  const double n = std::sqrt(1 + g * g);
  const double dx = std::cos(TAU * mid), dz = std::sin(TAU * mid);
  t.faces[f].attr0 = static_cast<std::int16_t>(std::lround(-4096 * g * dx / n));
  t.faces[f].attr1 = static_cast<std::int16_t>(std::lround(-4096 / n));
  t.faces[f].attr2 =
      static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(-4096 * g * dz / n)));
  return f;
}

// Every cell lists the feature first, so that it wins over the floor where both lie level.
void list_first(TerBuilder& t, std::uint16_t face) {
  for (TerBuilder::Cell& c : t.cells) c.floors.insert(c.floors.begin(), face);
}

std::vector<P> row_across(double turn, std::initializer_list<std::int32_t> outs) {
  std::vector<P> row;
  for (const std::int32_t o : outs) row.push_back(at(turn, o, 0));
  return row;
}

}  // namespace

std::array<std::int32_t, 2> proving_loop_point(double turn, std::int32_t out) {
  const double r = RADIUS + out;
  return {static_cast<std::int32_t>(std::lround(CENTRE_X + r * std::sin(TAU * turn))),
          static_cast<std::int32_t>(std::lround(CENTRE_Z - r * std::cos(TAU * turn)))};
}

TerBuilder proving_course_ter() {
  TerBuilder t = race_course_ter();
  t.cells.resize(std::size_t{t.width} * t.height);
  // The ramp climbs along the line and ends in a drop to the floor.
  list_first(t, band(t, PROVING_RAMP_TURN - 0.03, PROVING_RAMP_TURN, 0, -RAMP_HEIGHT, KIND_FLOOR));
  // The conveyor carries the karts the way the loop runs.
  list_first(
      t, band(t, PROVING_CONVEYOR_TURN - 0.03, PROVING_CONVEYOR_TURN + 0.03, 0, 0, KIND_CONVEYOR));
  // A pool whose surface lies a little over the floor.
  list_first(t, band(t, PROVING_WATER_TURN - 0.04, PROVING_WATER_TURN + 0.04, -WATER_HEIGHT,
                     -WATER_HEIGHT, KIND_WATER));
  // The deflector runs across the line at a slant, from inside the loop behind the turn to
  // outside ahead of it, and a second one from outside back in: the karts slide along both.
  const auto wall = [&](std::array<std::int32_t, 2> a, std::array<std::int32_t, 2> b) {
    const std::uint16_t w = t.wall(a[0], a[1], b[0], b[1], 0, 0);
    // A wall stops moves along its whole line, so only the cells it crosses list it.
    std::vector<std::size_t> listed;
    for (int i = 0; i <= 64; ++i) {
      const std::int32_t x = a[0] + (b[0] - a[0]) * i / 64, z = a[1] + (b[1] - a[1]) * i / 64;
      const auto column = static_cast<std::uint32_t>((x - t.origin[0]) / t.cell_size[0]);
      const auto row = static_cast<std::uint32_t>((z - t.origin[2]) / t.cell_size[2]);
      const std::size_t n = std::size_t{row} * t.width + column;
      if (std::find(listed.begin(), listed.end(), n) != listed.end()) continue;
      listed.push_back(n);
      t.cells[n].walls.push_back(w);
    }
  };
  wall(proving_loop_point(PROVING_WALL_TURN - 0.03, -200),
       proving_loop_point(PROVING_WALL_TURN, 120));
  wall(proving_loop_point(PROVING_WALL_TURN + 0.05, 200),
       proving_loop_point(PROVING_WALL_TURN + 0.08, -120));
  // Three empty groups: the lift and breakable followers keep one entry per group.
  t.groups.resize(3);
  return t;
}

DatBuilder proving_course_dat() {
  DatBuilder d = race_course_dat();
  std::erase_if(d.chunks, [](const DatBuilder::Chunk& c) {
    return c.kind == 1 || c.kind == 18 || c.kind == 19;
  });
  // The grid two abreast, the rows close: neighbours touch from the first tick. Each slot's
  // second point lies just behind it on the same side.
  std::vector<P> grid;
  for (std::size_t i = 0; i < RACE_COURSE_GRID; ++i) {
    const double turn = 0.04 * static_cast<double>(i / 2);
    const std::int32_t side = i % 2 == 0 ? -180 : 180;
    grid.push_back(at(turn, side, 0));
    grid.push_back(at(turn - 0.002, side, 0));
  }
  d.add_points(1, grid);
  // Item boxes and charges in rows across the racing line.
  std::vector<P> boxes = row_across(PROVING_BOXES_TURN, {-240, -120, 0, 120, 240});
  const std::vector<P> more = row_across(0.6, {-240, -120, 0, 120, 240});
  boxes.insert(boxes.end(), more.begin(), more.end());
  d.add_points(19, boxes);
  std::vector<P> charges = row_across(PROVING_CHARGES_TURN, {-200, -100, 0, 100, 200});
  const std::vector<P> late = row_across(0.95, {-200, -100, 0, 100, 200});
  charges.insert(charges.end(), late.begin(), late.end());
  d.add_points(18, charges);
  return d;
}

std::vector<GameFile> proving_course_files() {
  std::string path = standard_course_path(PROVING_COURSE_ID);
  std::replace(path.begin(), path.end(), '\\', '/');
  return {GameFile{path + ".TER", proving_course_ter().build()},
          GameFile{path + ".DAT", proving_course_dat().build().bytes}};
}

std::vector<GameFile> proving_game_files() {
  std::vector<GameFile> files = test_game_files();
  // The test game lays every course a demo can draw out as the race course: the proving course's
  // own terrain and scenery take the place of that layout's.
  for (GameFile& f : proving_course_files()) {
    std::erase_if(files, [&](const GameFile& g) { return g.path == f.path; });
    files.push_back(std::move(f));
  }
  return files;
}

}  // namespace gw::testkit
