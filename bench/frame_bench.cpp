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

// The test race's process set-up, made once for every case.
const testkit::TempDir& race_folder() {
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
  return folder;
}

// Display frames at 60 a second on a steady tick of `rate_hz`, with the settings given.
void race_frames(benchmark::State& state, const game::Settings& settings, std::uint32_t rate_hz) {
  engine::App app;
  game::app_build(app, settings, rate_hz, game::plugin_table());
  auto now = std::make_shared<engine::Duration>(engine::Duration{0});
  app.world().insert_resource(engine::TimeSource{[now] { return *now; }});
  // The first frames start the renderer, load the course and count down (about 480 ticks at
  // 60 a second): outside the timing.
  for (int i = 0; i < 1000; ++i) {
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

// Each frame runs one fixed step.
void BM_RaceFrame(benchmark::State& state) {
  (void)race_folder();
  race_frames(state, game::settings_get(), 60);
}
BENCHMARK(BM_RaceFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

// Two display frames per tick with the per-tick object selection: every other frame has no new
// tick, and what waits for a changed race (object visibility, the banner) has nothing to redo.
void BM_RaceFrameHalfTick(benchmark::State& state) {
  (void)race_folder();
  game::Settings settings = game::settings_get();
  (void)game::settings_apply_pair(settings, "logic_hz", "30");
  (void)game::settings_apply_pair(settings, "faithful_draw_distance", "true");
  race_frames(state, settings, 30);
}
BENCHMARK(BM_RaceFrameHalfTick)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(600);

}  // namespace
