// The run's start-up registration on the generated disc's race course (a live race: disc opened,
// session started, route and ghost absent), and the comparison grid's idle run to race time
// 1430 with the leader override and the place lock, on that same course.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "disc/lib.hpp"
#include "shell/settings.hpp"
#include "shell/startup.hpp"
#include "sim/start.hpp"
#include "sim/step.hpp"
#include "sim/tick.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/disc.hpp"
#include "testkit/game.hpp"
#include "testkit/tempdir.hpp"

namespace {

using namespace gw;

void use_game_disc() {
  static testkit::TempDir folder;
  static const bool ready = [] {
    testkit::DiscBuilder disc;
    for (auto& file : testkit::test_game_files()) disc.add_file(file.path, std::move(file.bytes));
    const auto cue = testkit::write_disc(folder.path(), "bench", disc.build());
    ::setenv("GWR_DISC", cue.c_str(), 1);
    game::args_set_process({"gw-game", "--data-dir", folder.path().string(), "--course",
                            std::to_string(testkit::RACE_COURSE_ID), "--skip-title"});
    return true;
  }();
  (void)ready;
}

void BM_StartupRegister(benchmark::State& state) {
  use_game_disc();
  for (auto _ : state) {
    engine::World world;
    game::startup_register(world);
    benchmark::DoNotOptimize(world.resource<game::RaceRes>().app_tick);
  }
}
BENCHMARK(BM_StartupRegister)->Unit(benchmark::kMillisecond);

void BM_GridIdleTo1430(benchmark::State& state) {
  use_game_disc();
  const auto disc = disc::disc_open_default();
  if (!disc) {
    state.SkipWithError("disc");
    return;
  }
  sim::SessionSetup setup = game::oracle_grid_setup();
  setup.course_word = testkit::RACE_COURSE_ID;
  setup.course = testkit::RACE_COURSE_ID;
  const auto start = sim::session_start(*disc, setup);
  if (!start) {
    state.SkipWithError("session start");
    return;
  }
  for (auto _ : state) {
    sim::SimSession session = *start;
    session.leader_override = 1000;
    session.forced_place = {1, 6};
    const auto idle = sim::session_run_until(
        session, 1430, [](sim::SimSession& s, std::uint16_t pad, std::uint32_t vb) {
          sim::session_tick(s, pad, vb);
        });
    if (!idle) state.SkipWithError("idle");
    benchmark::DoNotOptimize(session.ticks);
  }
}
BENCHMARK(BM_GridIdleTo1430)->Unit(benchmark::kMillisecond);

}  // namespace
