// The assembled application racing the test disc in this process on a clock stepped one tick a
// frame, its resident memory read after the first lap (or, on a course the autopilot does not
// lap, after GW_SOAK_LAP_FRAMES frames) and again GW_SOAK_FRAMES frames later: the frames of a
// long race must not keep what they allocate. The defaults are a quick form for every test run;
// 18000 frames are five minutes of racing at 60 Hz.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include "base/files.hpp"
#include "engine/app/time.hpp"
#include "shell/main.hpp"
#include "shell/settings.hpp"
#include "shell/startup.hpp"
#include "shell/tests/game_disc_fixture.hpp"
#include "testkit/game.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace {

// Resident set size in bytes, from /proc/self/statm (its second number, in pages).
std::uint64_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const int got = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  return got == 2 ? resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

std::uint8_t player_laps(engine::World& world) {
  const RaceRes* res = world.get_resource<RaceRes>();
  if (res == nullptr) return 0;
  const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&res->source);
  if (live == nullptr || !*live || (*live)->session.karts.empty()) return 0;
  return (*live)->session.player().laps;
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(RaceMemory, ALongRaceKeepsItsMemoryNearItsLevelAfterTheFirstLap) {
  testkit::TempDir folder;
  testing::use_test_game_disc();
  ASSERT_TRUE(base::write_file_atomic(folder.path() / "settings.txt",
                                      "resolution = 320x240\nvsync = false\n", "txt.tmp"));
  args_set_process({"gw-game", "--data-dir", folder.path().string(), "--skip-title", "--course",
                    std::to_string(testkit::ORACLE_GRID_COURSE_ID), "--autopilot"});
  engine::App app;
  app_build(app, settings_get(), 60, plugin_table());
  auto now = std::make_shared<engine::Duration>(engine::Duration{0});
  app.world().insert_resource(engine::TimeSource{[now] { return *now; }});
  const auto frame = [&] {
    *now += engine::duration_from_secs(1.0 / 60.0);
    app.update();
  };
  const std::uint64_t lap_limit = env_number("GW_SOAK_LAP_FRAMES", 1200);
  std::uint64_t frames = 0;
  // The first frames load the course and run the countdown; the lap count the race starts with
  // is read once the kart rolls.
  for (; frames < std::min<std::uint64_t>(600, lap_limit); ++frames) frame();
  const std::uint8_t start_laps = player_laps(app.world());
  while (player_laps(app.world()) == start_laps && frames < lap_limit) {
    frame();
    ++frames;
  }
  const std::uint64_t after_lap = resident_bytes();
  const std::uint64_t more = env_number("GW_SOAK_FRAMES", 2400);
  for (std::uint64_t i = 0; i < more; ++i) frame();
  const std::uint64_t at_end = resident_bytes();
  std::fprintf(stderr, "lap after %llu frames (laps %u): %llu KiB; %llu frames later: %llu KiB\n",
               static_cast<unsigned long long>(frames), player_laps(app.world()),
               static_cast<unsigned long long>(after_lap / 1024),
               static_cast<unsigned long long>(more),
               static_cast<unsigned long long>(at_end / 1024));
  EXPECT_LT(at_end, after_lap + 20u * 1024 * 1024);
}

}  // namespace
}  // namespace gw::game
