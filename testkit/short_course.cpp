// testkit/short_course.cpp: the short race course.
#include "testkit/short_course.hpp"

#include <algorithm>
#include <cmath>

#include "testkit/course_fixture.hpp"
#include "testkit/course_scenery.hpp"
#include "testkit/game_sky.hpp"
#include "testkit/scene_fixture.hpp"

namespace gw::testkit {

namespace {

using P = std::array<std::int32_t, 3>;

// A flat floor round both lanes, in cells of the race course's size.
constexpr std::int32_t CELL = 1600;
constexpr std::int32_t MIN_X = -4800, MAX_X = 3200;
constexpr std::int32_t MIN_Z = -1600, MAX_Z = 8000;
// The grid's slots lie in single file on the start lane, the first this far behind the line and
// each further back by a little more than two karts' reach.
constexpr std::int32_t GRID_FIRST_X = SHORT_LINE_X - 300;
constexpr std::int32_t GRID_STEP = 450;
constexpr std::size_t GRID_SLOTS = 6;
// The line's strip reaches this far either side of the start lane, well short of the return lane.
constexpr std::int32_t LINE_HALF = 800;
// Between the lanes, where no kart drives: the course's other points and objects.
constexpr std::int32_t MIDDLE_Z = 1600;

// The loop the computer drivers follow and the progress ring measures lies beyond the return
// lane, so that the rivals turn off the start lane at once and never meet a kart holding its
// line. The ring's point count is the lap's length, whose sixteenth scales the catch-up: sixteen
// points at least.
constexpr std::int32_t LOOP_MIN_X = -4000, LOOP_MAX_X = 2400;
constexpr std::int32_t LOOP_NEAR_Z = 5600, LOOP_FAR_Z = 7200;
std::vector<std::array<std::int32_t, 2>> loop_nodes() {
  std::vector<std::array<std::int32_t, 2>> nodes;
  constexpr std::int32_t steps = 8;
  for (std::int32_t i = 0; i < steps; ++i)
    nodes.push_back({LOOP_MIN_X + (LOOP_MAX_X - LOOP_MIN_X) * i / steps,
                     LOOP_NEAR_Z});
  for (std::int32_t i = 0; i < steps; ++i)
    nodes.push_back({LOOP_MAX_X - (LOOP_MAX_X - LOOP_MIN_X) * i / steps,
                     LOOP_FAR_Z});
  return nodes;
}

}  // namespace

TerBuilder short_course_ter() {
  TerBuilder t = flat_floor_ter({MIN_X, MIN_Z}, {MAX_X, MAX_Z}, CELL);
  // One looping section, its own successor entered at node 1: node 0 repeats the last node.
  const auto nodes = loop_nodes();
  const std::size_t n = nodes.size();
  for (std::size_t i = 0; i <= n; ++i) {
    const auto [x, z] = nodes[(i + n - 1) % n];
    const auto [nx, nz] = nodes[i % n];
    const double a = std::atan2(static_cast<double>(nx - x), static_cast<double>(nz - z));
    const auto heading = static_cast<std::int16_t>(
        static_cast<std::int32_t>(std::lround(a * 4096.0 / 6.283185307179586)) & 0xFFF);
    t.path_points.push_back({x, 0, z, heading, 0x4040});
  }
  TerBuilder::PathSegment s;
  s.point_count = static_cast<std::int16_t>(n + 1);
  s.link_count = 1;
  s.h8 = 1;
  s.words = {MIN_X, -64, MIN_Z, MAX_X, 64, MAX_Z};
  t.path_segments.push_back(s);
  t.links = {0, 0};
  return t;
}

DatBuilder short_course_dat() {
  DatBuilder d = race_course_dat();
  // The race course's grid, ring, line, warp, pickups and the points near its start would lie
  // on or beside the start lane: they move between the lanes or give way to the lanes' own.
  const std::uint16_t replaced[] = {1, 2, 3, 5, 12, 14, 17, 18, 19, 21};
  std::erase_if(d.chunks, [&](const DatBuilder::Chunk& c) {
    return std::ranges::find(replaced, c.kind) != std::ranges::end(replaced);
  });
  std::vector<P> grid;
  for (std::size_t i = 0; i < GRID_SLOTS; ++i) {
    const std::int32_t x = GRID_FIRST_X - GRID_STEP * static_cast<std::int32_t>(i);
    grid.push_back({x, 0, SHORT_START_LANE_Z});
    grid.push_back({x - 10, 0, SHORT_START_LANE_Z});  // just behind: the kart faces +x
  }
  d.add_points(1, grid);
  std::vector<P> ring;
  for (const auto& [x, z] : loop_nodes()) ring.push_back({x, 0, z});
  d.add_points(5, ring);
  d.add_points(3, {P{SHORT_LINE_X, 0, SHORT_START_LANE_Z - LINE_HALF},
                   P{SHORT_LINE_X, 0, SHORT_START_LANE_Z + LINE_HALF},
                   P{SHORT_LINE_X - 200, 0, SHORT_START_LANE_Z + LINE_HALF},
                   P{SHORT_LINE_X - 200, 0, SHORT_START_LANE_Z - LINE_HALF}});
  // The warps (source, destination, a point the kart then faces): the far one sets the karts on
  // the return lane facing -x, the near one back on the start lane facing +x, behind the line.
  d.add_points(21, {P{SHORT_FAR_WARP_X, 0, SHORT_START_LANE_Z},
                    P{SHORT_FAR_WARP_X, 0, SHORT_RETURN_LANE_Z},
                    P{SHORT_FAR_WARP_X - 100, 0, SHORT_RETURN_LANE_Z},
                    P{SHORT_NEAR_WARP_X, 0, SHORT_RETURN_LANE_Z},
                    P{SHORT_RESTART_X, 0, SHORT_START_LANE_Z},
                    P{SHORT_RESTART_X + 100, 0, SHORT_START_LANE_Z}});
  std::vector<P> keys;
  for (std::int32_t i = 0; i < 32; ++i) keys.push_back({i, 0, MIDDLE_Z + 2 * i});
  d.add_points(2, keys);
  d.add_points(12, {P{80, 0, MIDDLE_Z}, P{90, 0, MIDDLE_Z + 10}, P{95, 0, MIDDLE_Z + 15}});
  d.add_points(14, {P{600, 0, MIDDLE_Z}, P{600, -20, MIDDLE_Z}, P{720, 0, MIDDLE_Z}, P{0, 0, 0},
                    P{0, 0, 0}});
  d.add_points(17, {P{200, 0, MIDDLE_Z}, P{204, 0, MIDDLE_Z}, P{220, 0, MIDDLE_Z}});
  d.add_points(18, {P{70, 0, MIDDLE_Z + 70}});
  d.add_points(19, {P{50, 0, MIDDLE_Z + 50}, P{60, 0, MIDDLE_Z + 60}});
  for (auto& layer : d.layers)
    for (DatBuilder::Object& o : layer) o.pos[2] += MIDDLE_Z;
  for (DatBuilder::Descriptor& desc : d.descriptors) desc.pos[2] += MIDDLE_Z;
  return d;
}

std::vector<GameFile> short_course_files(std::uint8_t id) {
  const std::string path = scene_course_path(id);
  return {GameFile{path + ".TER", short_course_ter().build()},
          GameFile{path + ".DAT", short_course_dat().build().bytes},
          GameFile{path + ".RAW", course_scenery_raw(false)},
          GameFile{path + ".AXE", game_sky_axe()}};
}

}  // namespace gw::testkit
