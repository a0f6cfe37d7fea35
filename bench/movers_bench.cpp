// bench/movers_bench.cpp: the movers' per-tick snapshot of the test race's session (after a second
// of racing, so items and karts are in play), and one frame of the movers system placing 256 mover
// entities from a full set of slot poses.
#include <benchmark/benchmark.h>

#include "disc/lib.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/world.hpp"
#include "scene/movers.hpp"
#include "services/settings.hpp"
#include "sim/ai.hpp"
#include "sim/start.hpp"
#include "sim/step.hpp"
#include "sim/tests/game_disc.hpp"
#include "sim/tick.hpp"
#include "sim/world.hpp"
#include "testkit/course_fixture.hpp"

namespace {

using namespace gw;

void BM_MoversFrameTestRace(benchmark::State& state) {
  const disc::DiscImage& disc = sim::game_test::game_disc();
  const auto world = sim::world_load(disc, testkit::RACE_COURSE_ID).value();
  sim::SimSession s = sim::session_start(disc, sim::course_setup_for_row(world.course)).value();
  s.autopilot = 1;
  for (int t = 0; t < 30; ++t) {
    if (!sim::session_step(s, sim::PAD_CROSS)) {
      state.SkipWithError("a tick failed");
      return;
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(game::movers_frame(s));
}
BENCHMARK(BM_MoversFrameTestRace)->Unit(benchmark::kMicrosecond);

// Every frame the poses change, so every mover gets a new transform; a quarter of the slots are
// hidden and shown in turn.
void BM_MoversUpdate256(benchmark::State& state) {
  engine::World world;
  world.insert_resource(game::settings_default_map());
  for (std::int16_t i = 0; i < 256; ++i) {
    game::Mover m;
    m.layer = i % 2 == 0 ? 1 : 4;
    m.slot = i;
    m.pos = {i * 100, -i * 10, i * 7};
    m.angles = {static_cast<std::uint16_t>(i * 16), 0, 0};
    world.spawn(m, engine::Transform{}, engine::Visibility::Inherited);
  }
  std::array<game::MoverPosesFrame, 2> frames;
  for (std::size_t f = 0; f < 2; ++f) {
    for (std::int16_t i = 0; i < 256; ++i) {
      game::SlotPose p;
      p.rot = {static_cast<float>(f * 8), static_cast<float>(i), 0};
      p.dy = static_cast<float>(f * 32);
      frames[f].poses.emplace_back(i, p);
      if (i % 4 == static_cast<std::int16_t>(f))
        frames[f].hidden.push_back(static_cast<std::uint16_t>(i));
    }
  }
  std::size_t n = 0;
  for (auto _ : state) {
    world.insert_resource(game::MoverPoses{frames[n++ % 2]});
    game::movers_update(world);
  }
}
BENCHMARK(BM_MoversUpdate256)->Unit(benchmark::kMicrosecond);

}  // namespace
