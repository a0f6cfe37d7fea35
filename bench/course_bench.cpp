// Course files: parsing a generated DAT and TER of about 1 MB each, and ground probes on a
// generated terrain (each iteration of BM_GroundProbe is one probe, so its time is ns per probe).
#include <benchmark/benchmark.h>

#include <random>

#include "assets/dat.hpp"
#include "assets/ter.hpp"
#include "testkit/dat.hpp"
#include "testkit/ter.hpp"

namespace {

using gw::testkit::Bytes;

constexpr std::int32_t GRID = 32;  // cells per side
constexpr std::int32_t CELL = 16;  // terrain units per cell

// 32 x 32 cells, two floors of two triangles each per cell (4096 faces, as many as the cell list
// can address), two walls per cell on the grid corners, and path data filling it out to ~1 MB.
Bytes make_ter() {
  gw::testkit::TerBuilder b;
  b.width = GRID;
  b.height = GRID;
  b.cell_size = {CELL, CELL, CELL};
  b.extent = {GRID * CELL, 0, GRID * CELL};
  b.kind3_default = 1000;
  // Row-major index of a grid corner, 33 to a row: corner(1, 2) is 2 * 33 + 1 = 67. It fits both
  // the vertices and the wall points only because both are pushed with j outside and i inside;
  // keep the three in step.
  const auto corner = [](std::int32_t i, std::int32_t j) {
    return static_cast<std::uint16_t>(j * (GRID + 1) + i);
  };
  // The upper floor's vertices follow all of the lower floor's. The remainder adds a ripple of 0
  // to 10 units, so the lower floor stays within 0 to 10 and the upper within 40 to 50, and they
  // never cross.
  for (std::int32_t level = 0; level < 2; ++level) {
    for (std::int32_t j = 0; j <= GRID; ++j) {
      for (std::int32_t i = 0; i <= GRID; ++i)
        b.vertex(i * CELL, level * 40 + (i * 3 + j * 5) % 11, j * CELL);
    }
  }
  // 33 * 33 = 1089 vertices make up one floor, so adding this to a corner index gives the same
  // corner one floor up.
  const auto level_base = static_cast<std::uint16_t>((GRID + 1) * (GRID + 1));
  // Wall points are laid down once, not per floor, so walls use corner() without the floor offset.
  for (std::int32_t j = 0; j <= GRID; ++j) {
    for (std::int32_t i = 0; i <= GRID; ++i) b.wall_points.push_back({i * CELL, j * CELL, 0, 64});
  }
  for (std::int32_t j = 0; j < GRID; ++j) {
    for (std::int32_t i = 0; i < GRID; ++i) {
      auto& cell = b.cell(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j));
      for (std::uint16_t level = 0; level < 2; ++level) {
        const auto o = static_cast<std::uint16_t>(level * level_base);
        // The cell's four corners on this floor. The two triangles share the diagonal from bb to
        // c, and their corner order gives both the same winding.
        const std::uint16_t a = o + corner(i, j), bb = o + corner(i, j + 1),
                            c = o + corner(i + 1, j), d = o + corner(i + 1, j + 1);
        b.faces.push_back({{a, bb, c, 0}, 0, 0, 0, 0, 0});
        // A cell lists its faces by index, and size() - 1 is the face just pushed, so each push
        // must be followed at once by its entry here. The last index is 4095, well within 16 bits.
        cell.floors.push_back(static_cast<std::uint16_t>(b.faces.size() - 1));
        b.faces.push_back({{bb, d, c, 0}, 0, 0, 0, 0, 0});
        cell.floors.push_back(static_cast<std::uint16_t>(b.faces.size() - 1));
      }
      // Each cell owns the walls on its two low edges only, which avoids doubling the walls
      // between neighbours. That makes 2048 walls, with none along the far borders at i = 32 and j
      // = 32.
      b.walls.push_back({corner(i, j), corner(i + 1, j), false});
      cell.walls.push_back(static_cast<std::uint16_t>(b.walls.size() - 1));
      b.walls.push_back({corner(i, j), corner(i, j + 1), false});
      cell.walls.push_back(static_cast<std::uint16_t>(b.walls.size() - 1));
    }
  }
  for (std::int32_t i = 0; i < 56000; ++i) b.path_points.push_back({i, i * 2, i * 3, 0, 0});
  for (std::int16_t i = 0; i < 2000; ++i) b.path_segments.push_back({i, 28, i, 1, 0, 0, {}});
  b.links.assign(2000, 1);
  return b.build();
}

// 1200 meshes of 32 vertices and 40 primitives, 2400 objects, point chunks and one visibility zone.
Bytes make_dat() {
  gw::testkit::DatBuilder b;
  // The number passed with each list repeats after 20: 0 to 9 are used three times and 10 to 19
  // twice, with 100 points each time.
  for (int c = 0; c < 50; ++c) {
    std::vector<std::array<std::int32_t, 3>> pts(100, {c, c * 2, c * 3});
    b.add_points(static_cast<std::uint16_t>(c % 20), pts);
  }
  b.add_points(64, {{0, 0, 0}, {1000, 1000, 1000}, {5, 5, 5}});
  gw::testkit::DatMeshModel mesh;
  for (std::int16_t v = 0; v < 32; ++v)
    mesh.vertices.push_back({v, static_cast<std::int16_t>(v * 2), 3, 0});
  gw::testkit::DatMeshModel::Group quads{0x0000, {}}, tris{0x0001, {}};
  // Every vertex index stays below the 32 vertices made above: quads reach 19 + 3 = 22 and
  // triangles 19 + 8 = 27. More records or wider offsets need more vertices.
  for (std::uint8_t r = 0; r < 20; ++r) {
    quads.records.push_back({r, static_cast<std::uint8_t>(r + 1), static_cast<std::uint8_t>(r + 2),
                             static_cast<std::uint8_t>(r + 3), 1, 2, 3, 4, 5, 6, 7, 8});
    tris.records.push_back({r, static_cast<std::uint8_t>(r + 4), static_cast<std::uint8_t>(r + 8),
                            0, 1, 2, 3, 4, 5, 6, 7, 8});
  }
  mesh.groups = {quads, tris};
  // Mesh, descriptor and object are added in this order because each one refers to the index
  // returned for the one before.
  for (int m = 0; m < 1200; ++m) {
    const std::size_t model = b.add_mesh(mesh);
    const std::size_t d = b.add_descriptor({{m, m, m},
                                            {static_cast<std::uint16_t>(m), 0, 0},
                                            (m & 1) != 0,
                                            {4096, 4096, 4096},
                                            {},
                                            0,
                                            model});
    b.add_object(0, {{m, 0, m}, 100, static_cast<std::uint8_t>((m & 1) != 0 ? 0x09 : 0x01), 0, d});
    // Every third descriptor is used by a second object, 400 more. With the 1200 above and the 800
    // below this gives the 2400 objects.
    if (m % 3 == 0)
      b.add_object(0,
                   {{m, 1, m}, 100, static_cast<std::uint8_t>((m & 1) != 0 ? 0x09 : 0x01), 0, d});
  }
  // The descriptor index is always even: m = 1 gives 2, and m = 700 gives 1400 % 1200 = 200. Even
  // descriptors were made with their flag false, which goes with the 0x01 used for even m above.
  for (int m = 0; m < 800; ++m)
    b.add_object(1, {{m, 2, m}, 100, 0x01, 0, static_cast<std::size_t>(m * 2 % 1200 / 2 * 2)});
  b.specials = {{0, 0}, {5, 0}};
  b.vis.push_back({});
  return b.build().bytes;
}

void BM_ParseTer(benchmark::State& state) {
  const Bytes bytes = make_ter();
  for (auto _ : state) {
    // The parsed result is a local of the loop body, so freeing it is timed along with the parse.
    auto t = gw::assets::ter_parse(bytes);
    if (!t) state.SkipWithError("generated TER does not parse");
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ParseTer)->Unit(benchmark::kMillisecond);

void BM_ParseDat(benchmark::State& state) {
  const Bytes bytes = make_dat();
  for (auto _ : state) {
    auto d = gw::assets::dat_parse(bytes);
    if (!d) state.SkipWithError("generated DAT does not parse");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ParseDat)->Unit(benchmark::kMillisecond);

void BM_GroundProbe(benchmark::State& state) {
  const auto ter = gw::assets::ter_parse(make_ter());
  if (!ter) {
    state.SkipWithError("generated TER does not parse");
    return;
  }
  // A fixed seed gives every run the same probe points, so times can be compared between runs.
  std::mt19937 rng(7);
  // The upper bound is inclusive, hence the - 1: 32 * 16 * 32 gives coordinates from 0 to 16383.
  std::uniform_int_distribution<std::int32_t> world(0, GRID * CELL * 32 - 1);
  std::vector<std::array<std::int32_t, 3>> points(4096);
  // Points are drawn ahead of the loop to keep the random generator out of the time per probe.
  for (auto& p : points) p = {world(rng), static_cast<std::int32_t>(rng() % 2048), world(rng)};
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index and works only while the number of points is a power of two, here
    // 4096. The 100000 probes go through the list about 24 times.
    const auto& p = points[i++ & 4095];
    benchmark::DoNotOptimize(gw::assets::ter_ground_probe(*ter, p[0], p[1], p[2]));
  }
}
BENCHMARK(BM_GroundProbe)->Iterations(100000);

}  // namespace
