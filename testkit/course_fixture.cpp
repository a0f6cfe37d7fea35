// testkit/course_fixture.cpp: the fixture race course.
#include "testkit/course_fixture.hpp"

#include <cmath>

#include "testkit/course_scenery.hpp"
#include "testkit/exe_effects.hpp"
#include "testkit/exe_tables.hpp"

namespace gw::testkit {

namespace {

using P = std::array<std::int32_t, 3>;

// Karts of the kit's vehicles touch when less than about 420 terrain units apart, so the track
// is a wide loop: a circle of radius 1500 starting at (128, 40), with the grid along it.
// The flat floor (height 0, 4 x 4 cells) is centred on (128, 128) so that a kart placed off the
// grid lands where it always has.
constexpr std::int32_t RADIUS = 1500;
constexpr std::int32_t CENTRE_X = 128;
constexpr std::int32_t CENTRE_Z = 40 + RADIUS;
constexpr std::int32_t HALF = 3200;
constexpr std::int32_t CELL = 1600;
constexpr std::int32_t MIN_X = 128 - HALF, MAX_X = 128 + HALF;
constexpr std::int32_t MIN_Z = 128 - HALF, MAX_Z = 128 + HALF;

// The point at `turn` (fractions of a full turn) of a circle of radius `r` round the centre;
// turn 0 is the top (lowest z), and the turn runs through +x first.
P circle_point(double turn, double r) {
  const double a = 6.283185307179586 * turn - 1.5707963267948966;
  return {static_cast<std::int32_t>(std::lround(CENTRE_X + r * std::cos(a))), 0,
          static_cast<std::int32_t>(std::lround(CENTRE_Z + r * std::sin(a)))};
}

// The grid's slots lie this far apart along the loop (fractions of a turn: about 470 units).
constexpr double GRID_TURN_STEP = 0.05;

}  // namespace

std::array<std::int32_t, 2> race_course_grid_point(std::size_t i) {
  const P p = circle_point(GRID_TURN_STEP * static_cast<double>(i), RADIUS);
  return {p[0], p[2]};
}

std::array<std::int32_t, 3> race_course_loop_point(double turn, std::int32_t beside) {
  return circle_point(turn, RADIUS + beside);
}

std::array<std::int32_t, 2> race_course_path_node(std::size_t i) {
  const P p = circle_point(static_cast<double>(i % RACE_COURSE_PATH) / RACE_COURSE_PATH, RADIUS);
  return {p[0], p[2]};
}

std::string race_course_path() {
  std::string p = standard_course_path(RACE_COURSE_ID);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

TerBuilder flat_floor_ter(std::array<std::int32_t, 2> min, std::array<std::int32_t, 2> max,
                          std::int32_t cell) {
  TerBuilder t;
  t.width = static_cast<std::uint32_t>((max[0] - min[0]) / cell);
  t.height = static_cast<std::uint32_t>((max[1] - min[1]) / cell);
  t.origin = {min[0], 0, min[1]};
  t.extent = {max[0], 0, max[1]};
  t.cell_size = {cell, cell, cell};
  // The ground probe counts a face whose corners turn clockwise seen from above (x right, z
  // down), so the floor lists them that way.
  const std::uint16_t floor = t.quad({P{min[0], 0, min[1]}, P{min[0], 0, max[1]},
                                      P{max[0], 0, max[1]}, P{max[0], 0, min[1]}},
                                     0x80, 13);
  t.faces[floor].attr1 = -4096;  // the floor's normal: straight up (y grows downwards)
  for (std::uint32_t r = 0; r < t.height; ++r) {
    for (std::uint32_t c = 0; c < t.width; ++c) t.cell(c, r).floors.push_back(floor);
  }
  return t;
}

TerBuilder race_course_ter() {
  TerBuilder t = flat_floor_ter({MIN_X, MIN_Z}, {MAX_X, MAX_Z}, CELL);
  // One looping section round the middle of the course, each node heading for the next. The
  // section is its own successor, which it enters at node 1, so node 0 and the last node are
  // the same point: the one just before node 1. Walking back from node 0 re-enters it at the
  // node before the last.
  for (std::size_t i = 0; i <= RACE_COURSE_PATH; ++i) {
    const auto [x, z] = race_course_path_node((i + RACE_COURSE_PATH - 1) % RACE_COURSE_PATH);
    const auto [nx, nz] = race_course_path_node(i % RACE_COURSE_PATH);
    const double a = std::atan2(static_cast<double>(nx - x), static_cast<double>(nz - z));
    const auto heading = static_cast<std::int16_t>(
        static_cast<std::int32_t>(std::lround(a * 4096.0 / 6.283185307179586)) & 0xFFF);
    t.path_points.push_back({x, 0, z, heading, 0x4040});
  }
  TerBuilder::PathSegment s;
  s.first_point = 0;
  s.point_count = static_cast<std::int16_t>(RACE_COURSE_PATH + 1);
  s.first_link = 0;
  s.link_count = 1;
  s.h8 = 1;  // one predecessor, after the successor in the link list: itself again
  s.words = {MIN_X, -64, MIN_Z, MAX_X, 64, MAX_Z};
  t.path_segments.push_back(s);
  t.links = {0, 0};
  return t;
}

DatBuilder race_course_dat() {
  DatBuilder d;
  // Six grid slots in single file along the loop, ahead of the start line and far enough apart
  // for the kit's karts not to touch; each slot's second point lies just behind it, so that the
  // kart faces the way the loop runs.
  std::vector<P> grid;
  for (std::size_t i = 0; i < RACE_COURSE_GRID; ++i) {
    const auto [x, z] = race_course_grid_point(i);
    const double turn = GRID_TURN_STEP * static_cast<double>(i) - 0.002;
    grid.push_back({x, 0, z});
    grid.push_back(circle_point(turn, RADIUS));
  }
  d.add_points(1, grid);
  // The progress ring follows the path, a lap's worth of points starting at the grid.
  std::vector<P> ring;
  for (std::size_t i = 0; i < RACE_COURSE_RING; ++i)
    ring.push_back(circle_point(static_cast<double>(i) / RACE_COURSE_RING, RADIUS));
  d.add_points(5, ring);
  d.add_points(7, {P{10, 0, 10}, P{20, 0, 20}});
  // The start/finish line: a box across the track just behind the grid, crossed moving +x.
  d.add_points(3, {P{90, 0, -3000}, P{90, 0, 1500}, P{-110, 0, 1500}, P{-110, 0, -3000}});
  // The warp pad lies far off the loop: a kart within 512 units of it is carried away.
  d.add_points(21, {P{-3000, 0, -3000}, P{-2990, 0, -3000}, P{-3000, 0, -2990}});
  // A pulse object inside the loop, out of the karts' way, blowing upwards; its rim is wide
  // enough for the particles it throws (a third of its radius, give or take 32) to have a size.
  d.add_points(14, {P{CENTRE_X, 0, CENTRE_Z}, P{CENTRE_X, -20, CENTRE_Z},
                    P{CENTRE_X + 120, 0, CENTRE_Z}, P{0, 0, 0}, P{0, 0, 0}});
  d.add_points(17, {P{200, 0, 200}, P{204, 0, 200}, P{220, 0, 200}});
  std::vector<P> key_path;
  for (std::int32_t i = 0; i < 32; ++i) key_path.push_back({i, 0, 2 * i});
  d.add_points(2, key_path);
  // Two lifts: start height w1, P0 = w3..w5 (end B at w4), P1, P2.
  d.add_points(24, {P{0, 10, 0}, P{0, 0, 40}, P{0, 30, 0}, P{0, 0, 0}, P{0, 20, 0}, P{0, 0, 60},
                    P{0, 30, 0}, P{0, 0, 0}});
  d.add_points(19, {P{50, 0, 50}, P{60, 0, 60}});
  d.add_points(18, {P{70, 0, 70}});
  d.add_points(12, {P{80, 0, 80}, P{90, 0, 90}, P{95, 0, 95}});
  d.add_points(10, {P{1, 1, 1}});
  d.add_points(11, {P{2, 2, 2}});
  d.add_points(22, {P{3, 3, 3}});

  DatMeshModel mesh;
  mesh.vertices = {{0, 0, 0, 0}, {16, 0, 0, 0}, {0, 0, 16, 0}};
  const std::size_t model = d.add_mesh(mesh);
  const std::size_t desc_a =
      d.add_descriptor({P{30, 0, 30}, {}, false, {4096, 4096, 4096}, {}, 0, model, 0});
  const std::size_t desc_b =
      d.add_descriptor({P{90, -4, 150}, {}, false, {4096, 4096, 4096}, {}, 0, model, 0});
  const std::size_t obj_a = d.add_object(0, {P{30, 0, 30}, 64, 0x01, 0, desc_a, 0});
  const std::size_t obj_b = d.add_object(0, {P{90, -4, 150}, 64, 0x01, 0, desc_b, 0});
  // Slot 0 unused, slot 1 and 2 hold the breakable objects, the rest of the course's 13
  // breakable slots are empty.
  d.specials.push_back({});
  d.specials.push_back({obj_a, 0});
  d.specials.push_back({obj_b, 0});
  for (int i = 3; i <= 13; ++i) d.specials.push_back({});
  return d;
}

DatBuilder race_course_scenery_dat(CourseMirror mirror) {
  DatBuilder d = race_course_dat();
  add_course_scenery(d, mirror);
  return d;
}

MdlBuilder race_course_model() {
  MdlBuilder m;
  MdlPacket tri;
  tri.vertices = {{0, 0, 0, 0, 0}, {8, 0, 0, 0, 0}, {0, 8, 0, 0, 0}};
  m.add(1, mdl_poly_list_bytes({tri}));
  for (std::size_t i = 0; i < 3; ++i) {
    const auto v = static_cast<std::uint32_t>(RACE_COURSE_ANCHOR[i]);
    for (std::size_t b = 0; b < 4; ++b) {
      m.parts[0].header[4 + 4 * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
  }
  return m;
}

std::vector<GameFile> race_course_files() {
  const std::string path = race_course_path();
  return {GameFile{path + ".TER", race_course_ter().build()},
          GameFile{path + ".DAT", race_course_scenery_dat(CourseMirror::Off).build().bytes},
          GameFile{"CHARS_A/ZEBLOT.MDL", race_course_model().build()}};
}

void race_course_exe_tables(ExeBuilder& exe) {
  const auto put16 = [&](std::uint32_t addr, std::uint16_t v) {
    if (!exe.written(addr) && !exe.written(addr + 1)) exe.put_u16(addr, v);
  };
  // Square roots of the normalised values 0..63, stored just before the main table.
  for (std::uint32_t m = 0; m < 64; ++m) {
    put16(0x800AD268 + 2 * m,
          static_cast<std::uint16_t>(std::lround(512.0 * std::sqrt(static_cast<double>(m)))));
  }
  for (std::uint32_t k = 0; k < 41; ++k) {
    const std::uint32_t word = standard_particle_word(k);
    put16(0x800ACFFC + 4 * k, static_cast<std::uint16_t>(word));
    put16(0x800ACFFC + 4 * k + 2, static_cast<std::uint16_t>(word >> 16));
  }
  // The start-button game's four buttons, one face button each (cross, square, circle,
  // triangle): a kart's start_button picks the one it asks for.
  const std::uint16_t buttons[4] = {0x4000, 0x8000, 0x2000, 0x1000};
  for (std::uint32_t i = 0; i < 4; ++i) put16(0x800B077C + 2 * i, buttons[i]);
}

}  // namespace gw::testkit
