// The assembled application racing the test disc's default course in this process on a clock
// stepped one tick a frame, the autopilot driving the player's kart among its rivals: the
// resident memory is read when the player's first lap completes and again GW_SOAK_FRAMES frames
// later, so the frames of a long race must not keep what they allocate. The first lap must come
// within GW_SOAK_LAP_FRAMES frames. The defaults are a quick form for every test run; 18000
// frames are five minutes of racing at 60 Hz.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include "base/files.hpp"
#include "engine/app/time.hpp"
#include "screens/save.hpp"
#include "services/courses.hpp"
#include "services/settings.hpp"
#include "shell/main.hpp"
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

const sim::SimSession* live_session(engine::World& world) {
  const RaceRes* res = world.get_resource<RaceRes>();
  if (res == nullptr) return nullptr;
  const auto* live = std::get_if<std::unique_ptr<LiveRace>>(&res->source);
  if (live == nullptr || !*live || (*live)->session.karts.empty()) return nullptr;
  return &(*live)->session;
}

std::uint8_t player_laps(engine::World& world) {
  const sim::SimSession* s = live_session(world);
  return s != nullptr ? s->player().laps : 0;
}

std::size_t rival_count(engine::World& world) {
  const sim::SimSession* s = live_session(world);
  return s != nullptr ? s->karts.size() - 1 : 0;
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
  args_set_process(
      {"gw-game", "--data-dir", folder.path().string(), "--skip-title", "--autopilot"});
  engine::App app;
  save_install();
  app_build(app, settings_get(), 60, plugin_table());
  auto now = std::make_shared<engine::Duration>(engine::Duration{0});
  app.world().insert_resource(engine::TimeSource{[now] { return *now; }});
  const auto frame = [&] {
    *now += engine::duration_from_secs(1.0 / 60.0);
    app.update();
  };
  const std::uint64_t lap_limit = env_number("GW_SOAK_LAP_FRAMES", 6000);
  // The first frame loads the course and starts the race with its lap count.
  frame();
  std::uint64_t frames = 1;
  EXPECT_EQ(courses_current_row().id, testkit::ORACLE_GRID_COURSE_ID);
  ASSERT_GT(rival_count(app.world()), 0u);
  const std::uint8_t start_laps = player_laps(app.world());
  while (player_laps(app.world()) == start_laps && frames < lap_limit) {
    frame();
    ++frames;
  }
  ASSERT_EQ(player_laps(app.world()), start_laps + 1)
      << "no lap in " << frames << " frames: the autopilot did not drive";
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
