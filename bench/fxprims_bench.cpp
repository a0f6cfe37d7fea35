// The effects of one display frame on the generated race, a second in: the live session's shown
// state written into the RAM image and built into the effect scene of player 1's view
// (`effects_build_frame`), then turned into effect primitives (`effects_to_prims`). Four display
// frames a tick at a growing fraction, so that most frames blend two ticks; the tick itself runs
// outside the timing. Reports the median and the 99th percentile in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/live_race.hpp"
#include "engine/app/time.hpp"
#include "engine/ecs/schedule.hpp"
#include "engine/ecs/world.hpp"
#include "fx/effects.hpp"
#include "fx/fxprims.hpp"
#include "fx/fxscene.hpp"
#include "fx/psxfx.hpp"
#include "karts/effects_plugin.hpp"
#include "karts/fxframe.hpp"
#include "karts/karts.hpp"
#include "scene/parts.hpp"
#include "services/settings.hpp"
#include "shell/pacing.hpp"
#include "shell/startup.hpp"
#include "sim/ai.hpp"
#include "sim/start.hpp"
#include "sim/step.hpp"
#include "sim/tests/game_disc.hpp"
#include "sim/tick.hpp"
#include "sim/world.hpp"
#include "testkit/course_fixture.hpp"

namespace {

using namespace gw;

void BM_EffectsFramePrims(benchmark::State& state) {
  auto live = bench::live_race_a_second_in(state);
  sim::SimSession& session = live->session;

  engine::World world;
  game::RaceRes res;
  res.pose = game::pacing_render_pose(session);
  res.source = std::move(live);
  world.insert_resource(std::move(res));
  auto tables = game::fx_tables_read(sim::game_test::game_disc(), testkit::RACE_COURSE_ID);
  if (!tables) {
    state.SkipWithError(tables.error().c_str());
    return;
  }
  world.insert_resource(std::move(*tables));
  world.insert_resource(game::KartRecords{});
  world.insert_resource(game::FxScene{});
  world.insert_resource(game::FxViewMask{});
  world.insert_resource(game::LookaheadFrame{});
  world.insert_resource(game::FxPrims{});
  engine::FixedTime fixed;
  fixed.set_timestep_hz(60.0);
  world.insert_resource(fixed);
  engine::Transform eye;
  eye.translation = {0.0f, 2.0f, 4.0f};
  world.spawn(eye, game::ChaseCamera{});
  // The two ticks before the shown one are blended (the look-ahead is not run here).
  game::Settings settings = game::settings_default_map();
  settings.values["low_latency"] = "false";
  world.insert_resource(std::move(settings));
  engine::Schedule frame_systems{"update"};
  frame_systems.add_system("effects_build_frame", game::effects_build_frame);
  frame_systems.add_system("effects_to_prims", game::effects_to_prims).after("effects_build_frame");

  std::vector<double> micros;
  std::size_t prims = 0;
  std::uint64_t frame = 0;
  for (auto _ : state) {
    if (frame % 4 == 0 && frame != 0) {
      if (!sim::session_step(session, sim::PAD_CROSS)) state.SkipWithError("a tick failed");
      world.resource_mut<game::RaceRes>().pose = game::pacing_render_pose(session);
    }
    world.resource_mut<engine::FixedTime>().overstep =
        fixed.timestep * static_cast<std::int64_t>(frame % 4) / 4;
    ++frame;
    world.resource_mut<game::FxPrims>().prims.clear();
    const auto t0 = std::chrono::steady_clock::now();
    frame_systems.run(world);
    const auto t1 = std::chrono::steady_clock::now();
    const double secs = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(secs);
    micros.push_back(secs * 1e6);
    prims = std::max(prims, world.resource<game::FxPrims>().prims.size());
  }
  bench::report_percentiles(state, std::move(micros));
  state.counters["prims"] = static_cast<double>(prims);
}
BENCHMARK(BM_EffectsFramePrims)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
