// The per-tick race driver on the generated disc's race course: a whole driver run against the
// session step alone (the difference is the driver's own cost), the race-end, request and
// race-result steps with the menus present, the step that offers the race result to the save on
// its own, a replay run, and writing the trace of a ten-minute race at 60 ticks a second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "karts/karts.hpp"
#include "screens/menus.hpp"
#include "screens/save.hpp"
#include "services/settings.hpp"
#include "shell/driver.hpp"
#include "shell/record.hpp"
#include "shell/startup.hpp"
#include "sim/save_store.hpp"
#include "sim/tick.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/disc.hpp"
#include "testkit/game.hpp"
#include "testkit/tempdir.hpp"

namespace driver_bench {
namespace {

using namespace gw;

testkit::TempDir& folder() {
  static testkit::TempDir dir;
  return dir;
}

void use_game_disc() {
  static const bool ready = [] {
    testkit::DiscBuilder disc;
    for (auto& file : testkit::test_game_files()) disc.add_file(file.path, std::move(file.bytes));
    const auto cue = testkit::write_disc(folder().path(), "bench", disc.build());
    ::setenv("GWR_DISC", cue.c_str(), 1);
    game::args_set_process({"gw-game", "--data-dir", folder().path().string(), "--course",
                            std::to_string(testkit::RACE_COURSE_ID), "--skip-title"});
    return true;
  }();
  (void)ready;
}

void live_world(engine::World& world) {
  use_game_disc();
  game::save_install();
  game::startup_register(world);
  world.insert_resource(game::PadInput{});
  world.insert_resource(game::KartRecords{});
}

// Races are restarted outside the timing every few thousand ticks so that every run steps a
// race under way, not one that has ended.
constexpr int RESTART_EVERY = 2000;

void restart_now_and_then(benchmark::State& state, engine::World& world, int& n) {
  if (++n % RESTART_EVERY != 0) return;
  state.PauseTiming();
  game::startup_register(world);
  state.ResumeTiming();
}

void driver_runs(benchmark::State& state, engine::World& world) {
  int n = 0;
  for (auto _ : state) {
    restart_now_and_then(state, world, n);
    game::race_tick_driver(world);
  }
}

void BM_DriverTick(benchmark::State& state) {
  engine::World world;
  live_world(world);
  driver_runs(state, world);
}
BENCHMARK(BM_DriverTick)->Unit(benchmark::kMicrosecond);

void BM_SessionStepAlone(benchmark::State& state) {
  engine::World world;
  live_world(world);
  int n = 0;
  for (auto _ : state) {
    restart_now_and_then(state, world, n);
    auto& live =
        std::get<std::unique_ptr<game::LiveRace>>(world.resource_mut<game::RaceRes>().source);
    benchmark::DoNotOptimize(sim::session_step(live->session, 0).has_value());
  }
}
BENCHMARK(BM_SessionStepAlone)->Unit(benchmark::kMicrosecond);

// The menus present (page None, no request): the tie-break, race-end and request steps read them.
void BM_DriverTickWithMenus(benchmark::State& state) {
  engine::World world;
  live_world(world);
  world.insert_resource(game::MenuState{});
  driver_runs(state, world);
}
BENCHMARK(BM_DriverTickWithMenus)->Unit(benchmark::kMicrosecond);

// What the race-result step does after every tick: the session's outcome offered to the save.
void BM_RaceResultOffer(benchmark::State& state) {
  engine::World world;
  live_world(world);
  const sim::SimSession& s =
      std::get<std::unique_ptr<game::LiveRace>>(world.resource<game::RaceRes>().source)->session;
  for (auto _ : state) {
    const auto slot = sim::save_store_find_course(s.session_options);
    benchmark::DoNotOptimize(game::save_race_result(game::race_result_input(s), slot, true));
  }
}
BENCHMARK(BM_RaceResultOffer)->Unit(benchmark::kMicrosecond);

void BM_DriverReplayTick(benchmark::State& state) {
  engine::World world;
  trace::Trace t = game::tick_log_trace({});
  for (std::uint64_t i = 0; i < 1000; ++i)
    trace::trace_push_row(t, i + 1, 0, std::vector<std::int64_t>(34, static_cast<std::int64_t>(i)));
  game::RaceRes race;
  race.source = game::ReplaySource{t, std::vector<std::uint8_t>(1000 * 1284, 7), 0};
  world.insert_resource(std::move(race));
  for (auto _ : state) {
    auto& replay = std::get<game::ReplaySource>(world.resource_mut<game::RaceRes>().source);
    if (replay.replay_row == 1000) replay.replay_row = 0;
    game::race_tick_driver(world);
  }
}
BENCHMARK(BM_DriverReplayTick)->Unit(benchmark::kNanosecond);

void BM_TraceWriteTenMinutes(benchmark::State& state) {
  std::vector<game::TickRecord> log;
  constexpr std::uint64_t TICKS = 10 * 60 * 60;
  for (std::uint64_t i = 0; i < TICKS; ++i) {
    std::vector<std::int64_t> values(34);
    for (std::size_t c = 0; c < values.size(); ++c)
      values[c] = static_cast<std::int64_t>((i * 7919 + c * 104729) % 2000003) - 1000000;
    log.push_back({i + 1, static_cast<std::uint16_t>(i & 0x40F8), std::move(values)});
  }
  const auto path = folder().path() / "bench.trace.jsonl";
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    if (!trace::trace_write(game::tick_log_trace(log), path)) state.SkipWithError("write failed");
    bytes = std::filesystem::file_size(path);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_TraceWriteTenMinutes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace driver_bench
