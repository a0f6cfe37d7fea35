// The run's start-up registration on the generated disc's race course (a live race: disc opened,
// session started, route and ghost absent), and the disc step's check of the image.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/game_disc.hpp"
#include "disc/lib.hpp"
#include "picker/discpick.hpp"
#include "screens/save.hpp"
#include "services/settings.hpp"
#include "shell/startup.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/game.hpp"
#include "testkit/tempdir.hpp"

namespace startup_bench {
namespace {

using namespace gw;

void use_game_disc() {
  static testkit::TempDir folder;
  static const bool ready = [] {
    bench::use_bench_game_disc(folder.path());
    game::args_set_process({"gw-game", "--data-dir", folder.path().string(), "--course",
                            std::to_string(testkit::RACE_COURSE_ID), "--skip-title"});
    game::save_install();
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
}  // namespace startup_bench

namespace startup_bench {
namespace {

// The comparison grid: the session started on course 3 and idled to frame 1430.
void BM_StartupOracleGrid(benchmark::State& state) {
  use_game_disc();
  game::args_set_relaunch({"gw-game", "--oracle-grid"});
  startup_loop(state);
}
BENCHMARK(BM_StartupOracleGrid)->Unit(benchmark::kMillisecond);

// The disc step's check that the image holds the game: its executable read and parsed.
void BM_StartupDiscCheck(benchmark::State& state) {
  use_game_disc();
  const auto disc = disc::disc_open_default();
  if (!disc) {
    state.SkipWithError("the bench disc does not open");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(game::discpick_game_problem(*disc));
}
BENCHMARK(BM_StartupDiscCheck)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace startup_bench
