// bench/fxframe_bench.cpp: one display frame of the effect geometry on the test race (after a
// second of racing): the blend of the last two ticks, both RAM images written, the items in
// flight blended and the scene built, without and with the blend.
#include <benchmark/benchmark.h>

#include "disc/lib.hpp"
#include "engine/app/time.hpp"
#include "engine/ecs/schedule.hpp"
#include "engine/ecs/world.hpp"
#include "karts/fxframe.hpp"
#include "karts/karts.hpp"
#include "karts/tests/fx_fixture.hpp"
#include "shell/settings.hpp"
#include "shell/startup.hpp"
#include "sim/start.hpp"
#include "sim/step.hpp"
#include "sim/tests/game_disc.hpp"
#include "sim/tick.hpp"
#include "sim/world.hpp"
#include "testkit/course_fixture.hpp"

namespace {

using namespace gw;

void BM_EffectsBuildFrameTestRace(benchmark::State& state) {
  const bool blended = state.range(0) != 0;
  const disc::DiscImage& disc = sim::game_test::game_disc();
  const auto course = sim::world_load(disc, testkit::RACE_COURSE_ID).value();
  auto live = std::make_unique<game::LiveRace>();
  live->session = sim::session_start(disc, sim::course_setup_for_row(course.course)).value();
  sim::SimSession& s = live->session;
  s.autopilot = 1;
  for (int t = 0; t < 60; ++t) {
    if (!sim::session_step(s, game::PAD_CROSS)) {
      state.SkipWithError("a tick failed");
      return;
    }
  }
  engine::World world;
  auto tables = game::fx_tables_read(disc, testkit::RACE_COURSE_ID);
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
