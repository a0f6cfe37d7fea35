// One display frame of the test race as the whole application runs it: every system of the frame
// with the picture's commands recorded and submitted, timed by the main thread's processor time so
// that waiting for the (software) GPU does not count. Run with SDL_VIDEODRIVER=dummy: the frames
// go to an offscreen image of the window's size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/files.hpp"
#include "bench/game_disc.hpp"
#include "engine/app/time.hpp"
#include "services/settings.hpp"
#include "shell/main.hpp"
#include "testkit/game.hpp"
#include "testkit/tempdir.hpp"

namespace {

using namespace gw;

double thread_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_RaceFrame(benchmark::State& state) {
  static testkit::TempDir folder;
  static const bool ready = [] {
    bench::use_bench_game_disc(folder.path());
    ::setenv("SDL_VIDEODRIVER", "dummy", 0);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    (void)base::write_file_atomic(folder.path() / "settings.txt",
                                  "resolution = 1600x900\nvsync = false\n", "txt.tmp");
    // The session drives the player's kart, so every frame shows a race under way.
    game::args_set_process({"gw-game", "--data-dir", folder.path().string(), "--skip-title",
                            "--course", std::to_string(testkit::ORACLE_GRID_COURSE_ID),
                            "--autopilot"});
    return true;
  }();
  (void)ready;
  engine::App app;
  game::app_build(app, game::settings_get(), 60, game::plugin_table());
  // A clock moved by one tick a frame: each frame runs one fixed step.
  auto now = std::make_shared<engine::Duration>(engine::Duration{0});
  app.world().insert_resource(engine::TimeSource{[now] { return *now; }});
  // The first frames start the renderer, load the course and count down (about 480 ticks):
  // outside the timing.
  for (int i = 0; i < 500; ++i) {
    *now += engine::duration_from_secs(1.0 / 60.0);
    app.update();
  }
  for (auto _ : state) {
    *now += engine::duration_from_secs(1.0 / 60.0);
    const double before = thread_seconds();
    app.update();
    state.SetIterationTime(thread_seconds() - before);
  }
}
BENCHMARK(BM_RaceFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

}  // namespace
