// libs/sim/tests/object_world.hpp: a world for the course object, lift, breakable and particle
// tests: the standard executable tables, chosen bytes at the race's random cursor, and helpers
// that build terrain groups and kart records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "assets/ter.hpp"
#include "base/fault.hpp"
#include "sim/session.hpp"
#include "sim/world.hpp"
#include "testkit/exe.hpp"

namespace gw::sim::objects_test {

/// A world whose executable holds `table` at `cursor` (the race's random stream starts there).
struct TableWorld {
  CourseWorld world;
  std::uint32_t cursor = 0;
};

inline TableWorld table_world(const std::vector<std::uint8_t>& table) {
  testkit::ExeBuilder exe;
  exe.standard_tables();
  TableWorld out;
  out.cursor = exe.alloc(static_cast<std::uint32_t>(table.size() + 4));
  exe.put_bytes(out.cursor, table);
  out.world.exe = exe_text_from_psx(exe.build()).value();
  out.world.tables = world_tables(out.world.exe);
  return out;
}

/// A terrain of `groups` groups, group i owning vertex i (height 10 i), face i and
/// wall i (wall points 2 i and 2 i + 1).
inline assets::Terrain group_terrain(std::size_t groups) {
  assets::Terrain t;
  for (std::size_t i = 0; i < groups; ++i) {
    const auto n = static_cast<std::uint16_t>(i);
    t.vertices.push_back({0, static_cast<std::int32_t>(10 * i), 0});
    assets::TerFace f;
    f.vertex = {n, n, n, n};
    t.faces.push_back(f);
    t.wall_points.push_back({0, 0, 1, 2});
    t.wall_points.push_back({1, 0, 1, 2});
    t.walls.push_back({static_cast<std::uint16_t>(2 * n), static_cast<std::uint16_t>(2 * n + 1), 0});
    assets::TerGroup g;
    g.first_vertex = g.first_face = g.first_wall = n;
    g.vertex_count = g.face_count = g.wall_count = 1;
    t.groups.push_back(g);
  }
  return t;
}

/// The text of the tick fault `f` throws, or "" when it returns.
template <typename F>
std::string fault_of(F&& f) {
  try {
    f();
  } catch (const base::TickFault& e) {
    return e.text;
  }
  return "";
}

}  // namespace gw::sim::objects_test
