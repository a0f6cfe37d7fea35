// The run's start-up registration on the generated disc's race course (a live race: disc opened,
// session started, route and ghost absent).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/settings.hpp"
#include "shell/startup.hpp"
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

void startup_loop(benchmark::State& state) {
  for (auto _ : state) {
    engine::World world;
    game::startup_register(world);
    benchmark::DoNotOptimize(world.resource<game::RaceRes>().app_tick);
  }
}
void BM_StartupRegister(benchmark::State& state) {
  use_game_disc();
  startup_loop(state);
}
BENCHMARK(BM_StartupRegister)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The comparison grid: the session started on course 3 and idled to frame 1430.
void BM_StartupOracleGrid(benchmark::State& state) {
  use_game_disc();
  game::args_set_relaunch({"gw-game", "--oracle-grid"});
  startup_loop(state);
}
BENCHMARK(BM_StartupOracleGrid)->Unit(benchmark::kMillisecond);

}  // namespace
