// bench/scene_bench.cpp: coverage of 2,000 far scenery objects (12 quads of 300 units each, so
// 4 x 4 points per triangle) by 1,000 near objects of the same shape, half of the far objects
// lying beside the near scenery and half far away from it; one load of the test kit's course
// scene from its disc image, and one of the test game's grid course with its scenery.
#include <benchmark/benchmark.h>

#include "scene/scene.hpp"
#include "testkit/disc.hpp"
#include "testkit/game.hpp"
#include "testkit/scene_fixture.hpp"
#include "testkit/tempdir.hpp"

namespace scene_bench {
namespace {

using namespace gw;

std::vector<game::PsxPoly> object(std::int32_t x, std::int32_t z) {
  std::vector<game::PsxPoly> polys;
  for (std::int32_t k = 0; k < 12; ++k) {
    game::PsxPoly q;
    const std::int32_t y = -k * 300;
    for (const game::PsxPos& p : {game::PsxPos{x, y, z}, game::PsxPos{x + 300, y, z},
                                  game::PsxPos{x, y, z + 300}, game::PsxPos{x + 300, y, z + 300}})
      q.positions.push_back(p);
    polys.push_back(q);
  }
  return polys;
}

void BM_CoverageOf2000FarObjects(benchmark::State& state) {
  std::vector<std::vector<game::PsxPoly>> objects;
  for (std::int32_t i = 0; i < 1000; ++i) objects.push_back(object(i * 400, 0));
  for (std::int32_t i = 0; i < 2000; ++i)
    objects.push_back(object((i / 2) * 400, i % 2 == 0 ? 200 : 100000));
  for (auto _ : state) {
    const std::vector<float> coverage = game::scene_coverage(objects, 1000);
    benchmark::DoNotOptimize(coverage.data());
  }
}
BENCHMARK(BM_CoverageOf2000FarObjects)->Unit(benchmark::kMillisecond);

// The load of course `id` on an opened disc of `files`, with the commands it queues applied; the
// world is new each time.
void load_course(benchmark::State& state, std::vector<testkit::GameFile> files, std::uint8_t id) {
  const testkit::TempDir dir;
  testkit::DiscBuilder b;
  for (auto& f : files) b.add_file(f.path, std::move(f.bytes));
  const std::string cue = testkit::write_disc(dir.path(), "scene", b.build()).string();
  const auto disc = disc::disc_open(cue);
  sim::CourseRow row;
  row.id = id;
  row.path = testkit::scene_course_path(id);
  const game::Settings settings = game::settings_default_map();
  for (auto _ : state) {
    engine::World world;
    world.insert_resource(game::ImageStore{});
    world.insert_resource(game::MeshStore{});
    world.insert_resource(game::MaterialStore{});
    // Both handles are opened each time, as a boot opens them.
    const auto loaded =
        game::scene_load_course(world, *disc, row, {}, settings, disc::disc_open(cue).value());
    world.apply_commands();
    if (!loaded) state.SkipWithError(loaded.error().c_str());
  }
}

void BM_SceneLoadOfTheTestCourse(benchmark::State& state) {
  load_course(state, testkit::scene_course_files(1), 1);
}
BENCHMARK(BM_SceneLoadOfTheTestCourse)->Unit(benchmark::kMillisecond);

void BM_SceneLoadOfTheGridCourse(benchmark::State& state) {
  load_course(state, testkit::test_game_files(), testkit::ORACLE_GRID_COURSE_ID);
}
BENCHMARK(BM_SceneLoadOfTheGridCourse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace scene_bench
