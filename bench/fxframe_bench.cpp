// bench/fxframe_bench.cpp: one display frame of the effect geometry alone on the test race (a
// second in, as the effect primitives' benchmark races it): the blend of the last two ticks, both
// RAM images written, the items in flight blended and the scene built, without and with the blend.
#include <benchmark/benchmark.h>

#include "bench/live_race.hpp"
#include "engine/app/time.hpp"
#include "engine/ecs/schedule.hpp"
#include "engine/ecs/world.hpp"
#include "fx/tests/fx_fixture.hpp"
#include "karts/effects_plugin.hpp"
#include "karts/fxframe.hpp"
#include "karts/karts.hpp"
#include "services/settings.hpp"
#include "sim/step.hpp"
#include "sim/tests/game_disc.hpp"
#include "testkit/course_fixture.hpp"

namespace {

using namespace gw;

void BM_EffectsBuildFrameTestRace(benchmark::State& state) {
  const bool blended = state.range(0) != 0;
  auto live = bench::live_race_a_second_in(state);
  sim::SimSession& s = live->session;
  engine::World world;
  auto tables = game::fx_tables_read(sim::game_test::game_disc(), testkit::RACE_COURSE_ID);
  world.insert_resource(tables ? std::move(*tables) : game::fxtest::fx_tables());
  game::Settings settings = game::settings_default_map();
  settings.values["low_latency"] = "false";
  world.insert_resource(std::move(settings));
  engine::FixedTime fixed;
  fixed.set_timestep(engine::duration_from_secs(0.25));
  fixed.overstep = engine::duration_from_secs(0.125);
  world.insert_resource(fixed);
  game::RaceRes res;
  res.source = std::move(live);
  world.insert_resource(std::move(res));
  engine::Schedule schedule{"update"};
  schedule.add_system("effects_build_frame", game::effects_build_frame);
  schedule.run(world);
  // The tick before and the newest: every later frame blends them.
  if (blended && !sim::session_step(s, game::PAD_CROSS)) {
    state.SkipWithError("a tick failed");
    return;
  }
  schedule.run(world);
  for (auto _ : state) schedule.run(world);
  state.counters["sprites"] = static_cast<double>(world.resource<game::FxScene>().sprites.size());
}
BENCHMARK(BM_EffectsBuildFrameTestRace)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
