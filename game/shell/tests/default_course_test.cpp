// A run that names no course races on the test disc's default course: a full field of rivals
// that drive off the grid, and with --autopilot the player's kart laps the course by itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/courses.hpp"
#include "shell/driver.hpp"
#include "shell/race.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/game.hpp"

namespace gw::game {
namespace {

using engine::World;
using testing::in_child;

const sim::SimSession& session_of(const World& world) {
  return std::get<std::unique_ptr<LiveRace>>(world.resource<RaceRes>().source)->session;
}

// A bound far above the ticks a lap takes, so a kart that never laps ends the test.
constexpr std::uint64_t LAP_TICK_LIMIT = 20000;

TEST(DefaultCourseDeathTest, RivalsRaceAndTheAutopilotLaps) {
  const struct {
    std::vector<std::string> args;
    bool autopilot;
  } cases[] = {{{"--skip-title"}, false}, {{"--skip-title", "--autopilot"}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.autopilot ? "autopilot" : "plain");
    in_child([&c] {
      World world;
      testing::boot_for_driver(world, c.args);
      EXPECT_EQ(courses_current_row().id, testkit::ORACLE_GRID_COURSE_ID);
      race_tick_driver(world);
      const sim::SimSession& s = session_of(world);
      ASSERT_EQ(s.karts.size(), 6u);
      EXPECT_EQ(world.resource<KartRecords>().current.size(), s.karts.size());
      std::vector<sim::Point3> grid;
      for (const sim::KartState& k : s.karts) grid.push_back(k.pos);

      const std::uint8_t start_laps = s.player().laps;
      std::uint64_t ticks = 1;
      const std::uint64_t limit = c.autopilot ? LAP_TICK_LIMIT : 900;
      while (ticks < limit && s.player().laps == start_laps) {
        race_tick_driver(world);
        ++ticks;
      }
      // The computer drivers take every rival off the grid.
      for (std::size_t i = 1; i < s.karts.size(); ++i) EXPECT_NE(s.karts[i].pos, grid[i]) << i;
      if (c.autopilot) {
        EXPECT_EQ(s.player().laps, start_laps + 1);
      } else {
        EXPECT_EQ(s.player().pos, grid[0]);  // nobody pressed the throttle
      }
    });
  }
}

}  // namespace
}  // namespace gw::game
