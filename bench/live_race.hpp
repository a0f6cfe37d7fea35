// bench/live_race.hpp: the generated race at 60 ticks a second, a second in, as the front end
// holds a live race; and the median and 99th percentile of a run's per-iteration times.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "shell/startup.hpp"
#include "sim/ai.hpp"
#include "sim/start.hpp"
#include "sim/tests/game_disc.hpp"
#include "sim/tick.hpp"
#include "sim/world.hpp"
#include "testkit/course_fixture.hpp"

namespace gw::bench {

/// The live race a second after its start, the player holding cross; a failing tick skips the
/// benchmark with an error.
inline std::unique_ptr<game::LiveRace> live_race_a_second_in(benchmark::State& state) {
  const disc::DiscImage& disc = sim::game_test::game_disc();
  sim::SessionSetup setup =
      sim::course_setup_for_row(sim::world_load(disc, testkit::RACE_COURSE_ID).value().course);
  setup.logic_hz = 60;
  auto live = std::make_unique<game::LiveRace>();
  live->session = sim::session_start(disc, setup).value();
  for (int i = 0; i < 60; ++i)
    if (!sim::session_step(live->session, sim::PAD_CROSS)) state.SkipWithError("a tick failed");
  return live;
}

/// Sets the "median_us" and "p99_us" counters from the iterations' times in microseconds.
inline void report_percentiles(benchmark::State& state, std::vector<double> micros) {
  std::ranges::sort(micros);
  if (micros.empty()) return;
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

}  // namespace gw::bench
