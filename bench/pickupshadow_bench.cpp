// bench/pickupshadow_bench.cpp: the pickup shadows' set-up on the generated disc's race course
// (disc, executable, course world, layout), and one frame of the shadows of a full pickup table
// (48 boxes and 128 charges, every one shown and near the camera) with the sizes read anew.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/ecs/world.hpp"
#include "karts/pickupshadow.hpp"
#include "scene/scenesetup.hpp"
#include "services/settings.hpp"
#include "shell/startup.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/disc.hpp"
#include "testkit/exe_tables.hpp"
#include "testkit/game.hpp"
#include "testkit/tempdir.hpp"

namespace {

using namespace gw;

void BM_PickupShadowSetupTestCourse(benchmark::State& state) {
  // The disc image and the data directory both lie under this folder, so it has to outlive the
  // loop.
  testkit::TempDir folder;
  testkit::DiscBuilder disc;
  // Each file's bytes are moved into the builder, not copied; the temporary list lives until the
  // loop ends.
  for (auto& file : testkit::test_game_files()) disc.add_file(file.path, std::move(file.bytes));
  const auto cue = testkit::write_disc(folder.path() / "disc", "test", disc.build());
  ::setenv("GWR_DISC", cue.c_str(), 1);
  game::args_set_process({"gw-game", "--data-dir", (folder.path() / "data").string(), "--course",
                          std::to_string(testkit::RACE_COURSE_ID), "--skip-title"});
  // Each iteration starts from an empty world, so no resource of the previous set-up is there to
  // be found. Making and destroying that world is part of the time.
  for (auto _ : state) {
    engine::World world;
    game::pickupshadow_setup(world);
    benchmark::DoNotOptimize(world.resource<game::PickupShadows>().entries.size());
  }
}
BENCHMARK(BM_PickupShadowSetupTestCourse)->Unit(benchmark::kMillisecond);

void BM_PickupShadowUpdate176Pickups(benchmark::State& state) {
  engine::World world;
  // The source has to hold a LiveRace, as std::get below throws for any other alternative.
  game::RaceRes race{std::make_unique<game::LiveRace>()};
  race.pose.cam_present = 1;
  race.pose.cam.eye = {0, -8192, -4096};
  race.pose.cam.matrix = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  auto& items = std::get<std::unique_ptr<game::LiveRace>>(race.source)->session.race.item_block;
  game::PickupShadows shadows;
  // Of the 192 slots, 0 to 47 and 64 to 191 get an entry: 48 + 128 = 176.
  for (std::uint64_t slot = 0; slot < 192; ++slot) {
    if (slot >= 48 && slot < 64) continue;  // the challenge objects have none
    items.pickups[slot].state = 1;
    items.pickups[slot].size = 128;
    // The entry carries its table index, not its place in the list: slot 64 is entry 48, because
    // sixteen slots were skipped.
    game::PickupShadow e;
    e.pickup = slot;
    e.shadow = game::shadow_rec_of_cell({160, 0});
    // The shadows lie on a grid of 16 columns, 2048 apart in x and z. Slot 70 is in column 6, row
    // 4, at x 12288 and z 8192; the skipped slots are the whole of row 3.
    e.shadow.origin = {static_cast<std::int32_t>(slot % 16) * 2048, 0,
                       static_cast<std::int32_t>(slot / 16) * 2048};
    // The corners go round a flat rectangle, 40 wide in x and 60 long in z, centred on the origin
    // set above.
    e.shadow.offs = {{{-20, 0, -30}, {-20, 0, 30}, {20, 0, 30}, {20, 0, -30}}};
    shadows.entries.push_back(e);
  }
  // The race is moved only now, after the loop has filled its pickup table through the items
  // reference.
  world.insert_resource(std::move(race));
  world.insert_resource(std::move(shadows));
  std::vector<std::int16_t> sine;
  for (std::uint32_t i = 0; i < 5120; ++i) sine.push_back(testkit::sine_entry(i));
  world.insert_resource(game::ShadowState{sine, 0x0005, 0x7800, 0});
  world.insert_resource(game::FxPrims{});
  // Built once, so that constructing the system is not timed.
  engine::System system{"pickupshadow_update", game::pickupshadow_update};
  for (auto _ : state) {
    // Emptied before each run, so that the quads counter after the loop holds one frame's
    // primitives and not a running total.
    world.resource_mut<game::FxPrims>().prims.clear();
    world.resource_mut<game::RaceRes>().app_tick += 1;  // a new tick: the sizes are read again
    world.run_system(system);
    benchmark::DoNotOptimize(world.resource<game::FxPrims>().prims.size());
  }
  state.counters["quads"] = static_cast<double>(world.resource<game::FxPrims>().prims.size());
}
BENCHMARK(BM_PickupShadowUpdate176Pickups)->Unit(benchmark::kMicrosecond);

}  // namespace
