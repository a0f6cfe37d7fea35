// The front end's look-ahead per display frame on the generated race: the whole system (present
// frame, snapshot, one step, restore, the frames and kart lists written), each iteration with a
// new pad word so that none is the one in place. Reports the median and the 99th percentile in
// microseconds; a 240 Hz display frame is 4167 us.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "bench/live_race.hpp"
#include "engine/ecs/world.hpp"
#include "karts/karts.hpp"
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

void BM_LookaheadShow(benchmark::State& state) {
  engine::World world;
  game::RaceRes res;
  res.source = bench::live_race_a_second_in(state);
  world.insert_resource(std::move(res));
  world.insert_resource(game::KartRecords{});
  world.insert_resource(game::PadInput{});
  world.insert_resource(game::Lookahead{});

  std::vector<double> micros;
  std::uint16_t pad = 0;
  for (auto _ : state) {
    world.resource_mut<game::PadInput>().held[0] = (pad++ & 1) ? game::PAD_CROSS : game::PAD_UP;
    const auto t0 = std::chrono::steady_clock::now();
    game::lookahead_step(world, false);
    const auto t1 = std::chrono::steady_clock::now();
    const double secs = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(secs);
    micros.push_back(secs * 1e6);
  }
  bench::report_percentiles(state, std::move(micros));
}
BENCHMARK(BM_LookaheadShow)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
