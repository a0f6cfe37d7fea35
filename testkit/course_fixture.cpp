// testkit/course_fixture.cpp: the fixture race course.
#include "testkit/course_fixture.hpp"

#include <cmath>

#include "testkit/exe_tables.hpp"

namespace gw::testkit {

namespace {

using P = std::array<std::int32_t, 3>;

// The course spans 0..256 terrain units on x and z, floor at height 0.
constexpr std::int32_t SPAN = 256;
constexpr std::int32_t CELL = 64;

}  // namespace

std::string race_course_path() {
  std::string p = standard_course_path(RACE_COURSE_ID);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

TerBuilder race_course_ter() {
  TerBuilder t;
  t.width = SPAN / CELL;
  t.height = SPAN / CELL;
  t.origin = {0, 0, 0};
  t.extent = {SPAN, 0, SPAN};
  t.cell_size = {CELL, CELL, CELL};
  const std::uint16_t floor =
      t.quad({P{0, 0, 0}, P{SPAN, 0, 0}, P{SPAN, 0, SPAN}, P{0, 0, SPAN}}, 0x80, 13);
  for (std::uint32_t r = 0; r < t.height; ++r) {
    for (std::uint32_t c = 0; c < t.width; ++c) t.cell(c, r).floors.push_back(floor);
  }
  // One looping section of eight nodes round the middle of the course.
  const std::array<std::array<std::int32_t, 3>, 8> nodes = {
      P{64, 0, 64},   P{128, 0, 48},  P{192, 0, 64}, P{208, 0, 128},
      P{192, 0, 192}, P{128, 0, 208}, P{64, 0, 192}, P{48, 0, 128}};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    t.path_points.push_back(
        {nodes[i][0], nodes[i][1], nodes[i][2], static_cast<std::int16_t>(512 * i), 0x1010});
  }
  TerBuilder::PathSegment s;
  s.first_point = 0;
  s.point_count = static_cast<std::int16_t>(nodes.size());
  s.first_link = 0;
  s.link_count = 1;
  s.words = {0, -64, 0, SPAN, 64, SPAN};
  t.path_segments.push_back(s);
  t.links = {0};
  return t;
}

DatBuilder race_course_dat() {
  DatBuilder d;
  std::vector<P> grid;
  for (std::size_t i = 0; i < RACE_COURSE_GRID; ++i) {
    const auto x = static_cast<std::int32_t>(100 + 12 * i);
    grid.push_back({x, 0, 40});
    grid.push_back({x, 0, 30});
  }
  d.add_points(1, grid);
  std::vector<P> ring;
  for (std::size_t i = 0; i < RACE_COURSE_RING; ++i) {
    const double a = 6.283185307179586 * static_cast<double>(i) / RACE_COURSE_RING;
    ring.push_back({static_cast<std::int32_t>(128 + 72 * std::cos(a)), 0,
                    static_cast<std::int32_t>(128 + 72 * std::sin(a))});
  }
  d.add_points(5, ring);
  d.add_points(7, {P{10, 0, 10}, P{20, 0, 20}});
  d.add_points(3, {P{1, 2, 3}, P{4, 5, 6}, P{7, 8, 9}, P{10, 11, 12}});
  d.add_points(21, {P{0, 0, 0}, P{1, 0, 0}, P{0, 0, 1}});
  d.add_points(14, {P{40, 0, 40}, P{40, -20, 40}, P{48, 0, 40}, P{0, 0, 0}, P{0, 0, 0}});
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
          GameFile{path + ".DAT", race_course_dat().build().bytes},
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
  // Particle kinds: look 1 + k, 4 frames, flags byte 0, behaviour k % 11.
  for (std::uint32_t k = 0; k < 41; ++k) {
    const std::uint32_t word = (1 + k) | 4u << 8 | (k % 11) << 24;
    put16(0x800ACFFC + 4 * k, static_cast<std::uint16_t>(word));
    put16(0x800ACFFC + 4 * k + 2, static_cast<std::uint16_t>(word >> 16));
  }
}

}  // namespace gw::testkit
