// Whole races on the generated disc: a 3-lap race of six karts at 60 Hz (items_processed is the
// ticks run, so the rate column reads ticks per second on one core), and the look-ahead of the
// front end (snapshot, one step, restore; one iteration per look-ahead).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "disc/lib.hpp"
#include "sim/ai.hpp"
#include "sim/start.hpp"
#include "sim/step.hpp"
#include "sim/tests/game_disc.hpp"
#include "sim/tick.hpp"
#include "sim/world.hpp"
#include "testkit/course_fixture.hpp"

namespace {

using namespace gw;

// Ten minutes of race at 60 ticks a second: the race clock stops there.
constexpr std::uint64_t TICK_CAP = 60 * 60 * 10;

struct Game {
  const disc::DiscImage& disc = sim::game_test::game_disc();
  sim::SessionSetup setup;
  Game() {
    setup =
        sim::course_setup_for_row(sim::world_load(disc, testkit::RACE_COURSE_ID).value().course);
    setup.logic_hz = 60;
  }
};

const Game& game() {
  static const Game* g = new Game();
  return *g;
}

sim::SimSession start() { return sim::session_start(game().disc, game().setup).value(); }

// The race is over once the player has finished.
bool all_finished(const sim::SimSession& s) {
  return s.player().finished != 0 && s.race.race_kind == 10;
}

// The player's kart is driven by the computer too (the session's autopilot).
void BM_WholeRace60Hz(benchmark::State& state) {
  std::uint64_t ticks = 0;
  std::uint64_t finished = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<sim::SimSession> s(start());
    s->autopilot = 1;
    state.ResumeTiming();
    while (s->ticks < TICK_CAP && !all_finished(*s)) {
      if (!sim::session_step(*s, sim::PAD_CROSS)) {
        state.SkipWithError("a tick failed");
        return;
      }
      // The front end's sound system drains the queue every frame.
      s->race.sound_queue.clear();
    }
    ticks += s->ticks;
    finished += all_finished(*s) ? 1 : 0;
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(ticks));
  state.counters["ticks_per_race"] =
      benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kAvgIterations);
  // Below 1 when races ran into the tick cap instead of finishing.
  state.counters["finished"] =
      benchmark::Counter(static_cast<double>(finished), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WholeRace60Hz)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// One look-ahead a second into the race.
void BM_LookAhead(benchmark::State& state) {
  sim::SimSession s = start();
  for (int i = 0; i < 60 * 10; ++i) {
    if (!sim::session_step(s, sim::PAD_CROSS)) {
      state.SkipWithError("a tick failed");
      return;
    }
  }
  s.race.sound_queue.clear();
  for (auto _ : state) {
    const sim::SessionSnapshot snap = sim::session_snapshot(s);
    benchmark::DoNotOptimize(sim::session_step(s, sim::PAD_CROSS));
    sim::session_restore(s, snap);
  }
}
BENCHMARK(BM_LookAhead)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
