// libs/sim/tests/actor_world.hpp: a small world for the item, stunt and chicken tests: the
// standard executable tables and a one-cell terrain with a floor at a chosen height.
#pragma once

#include <cstdint>
#include <vector>

#include "assets/ter.hpp"
#include "sim/kart.hpp"
#include "sim/session.hpp"
#include "sim/world.hpp"
#include "testkit/exe.hpp"
#include "testkit/ter.hpp"

namespace gw::sim::actors_test {

/// One 32-unit cell (1024 world units) at the origin; `floor` (terrain units) puts a floor quad
/// over it, `regions` become the terrain's path segments over `points`.
inline assets::Terrain small_terrain(
    std::optional<std::int32_t> floor,
    const std::vector<testkit::TerBuilder::PathSegment>& regions = {},
    const std::vector<testkit::TerBuilder::PathPoint>& points = {}) {
  testkit::TerBuilder b;
  b.cell_size = {32, 32, 32};
  b.extent = {0, 2, 0};
  if (floor) {
    const std::int32_t h = *floor;
    b.quad({{{0, h, 0}, {0, h, 32}, {32, h, 32}, {32, h, 0}}});
    b.cell(0, 0).floors.push_back(0);
  }
  b.path_segments = regions;
  b.path_points = points;
  return assets::ter_parse(b.build()).value();
}

/// The standard executable with its tables, and a terrain.
inline CourseWorld actor_world(assets::Terrain terrain = small_terrain(2)) {
  testkit::ExeBuilder exe;
  exe.standard_tables();
  CourseWorld w;
  w.exe = exe_text_from_psx(exe.build()).value();
  w.tables = world_tables(w.exe);
  w.terrain = std::move(terrain);
  return w;
}

/// A kart that takes part in everything: no special move, no warp, no effect, both hands free.
inline KartState free_kart() {
  KartState k;
  for (const std::uint32_t off : {1236u, 1237u, 1254u, 1255u, 1265u, 1272u})
    kart_set_u8(k, off, 0xFF);
  kart_set_u8(k, 1232, 0xFF);
  kart_set_u8(k, 1234, 0xFF);
  return k;
}

/// A kart whose "none" fields say none: no warp, stunt pad, hook, item effect, rival or path
/// section, at full size.
inline KartState idle_kart() {
  KartState k;
  k.warp = 255;
  k.stunt_zone = -1;
  k.hook = 255;
  k.item_effect = 255;
  k.rival = -1;
  k.path_section = -1;
  k.blend = 4096;
  return k;
}

inline void set_i32(KartState& k, std::uint32_t off, std::int32_t v) {
  kart_set_u32(k, off, static_cast<std::uint32_t>(v));
}

/// Puts the kart's position and reference point at p (world units).
inline void place(KartState& k, const Point3& p) {
  k.pos = p;
  set_i32(k, 816, p[0]);
  set_i32(k, 824, p[1]);
  set_i32(k, 832, p[2]);
}

}  // namespace gw::sim::actors_test
