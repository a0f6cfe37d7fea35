// The window title's text: the plain name, the ghost's drift rounded to whole units, and the disc
// warning after it; a ghost recorded on the route the race plays stays on the kart at both
// latency settings.
#include "shell/wintitle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "engine/app/time.hpp"
#include "shell/driver.hpp"
#include "shell/record.hpp"
#include "shell/startup.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace {

RenderPose at(std::int32_t x, std::int32_t y, std::int32_t z) {
  RenderPose pose;
  pose.kart_position = {x, y, z};
  return pose;
}

TEST(WindowTitle, TextByGhostAndWarning) {
  const RenderPose player = at(1000, -2000, 4096);
  const RenderPose same = player;
  const RenderPose off = at(1000 + 300, -2000 - 400, 4096);  // 3-4-5: 500 units
  const char* warning = " | WARNING: disc image not the verified dump (disc-check.txt)";
  struct Case {
    const RenderPose* ghost;
    bool warned;
    std::string text;
  };
  const Case cases[] = {
      {nullptr, false, "Gearwhirl Racing"},
      {&same, false, "Gearwhirl Racing | ghost drift 0 units"},
      {&off, false, "Gearwhirl Racing | ghost drift 500 units"},
      {nullptr, true, std::string("Gearwhirl Racing") + warning},
      {&off, true, std::string("Gearwhirl Racing | ghost drift 500 units") + warning},
  };
  for (const Case& c : cases) EXPECT_EQ(window_title_text(c.ghost, player, c.warned), c.text);
}

TEST(WindowTitle, DriftIsPrintedWithoutFractionalDigits) {
  const RenderPose origin = at(0, 0, 0);
  struct Case {
    RenderPose ghost;
    std::string text;
  };
  const Case cases[] = {
      {at(1, 1, 0), "Gearwhirl Racing | ghost drift 1 units"},   // 1.414...
      {at(1, 1, 1), "Gearwhirl Racing | ghost drift 2 units"},   // 1.732...
      {at(0, 0, -7), "Gearwhirl Racing | ghost drift 7 units"},  // sign does not matter
      // The far corners of the 32-bit range: differences wrap, nothing overflows.
      {at(std::numeric_limits<std::int32_t>::min(), 0, 0),
       "Gearwhirl Racing | ghost drift 2147483648 units"},
  };
  for (const Case& c : cases) EXPECT_EQ(window_title_text(&c.ghost, origin, false), c.text);
}

// Cross held from the first VBlank, past the countdown (about VBlank 480), then steering.
constexpr const char* GHOST_ROUTE =
    "{\"steps\": [[0, \"cross\"], [500, \"cross+right\"], [515, \"cross\"]]}\n";
constexpr int GHOST_TICKS = 530;

// With the look-ahead the race's newer pose is the coming tick while the ghost shows the present
// one: the drift must compare the player's pose of the ghost's tick.
TEST(WindowTitleDeathTest, AGhostOfTheSameRouteDriftsZeroAtBothLatencies) {
  testing::in_child([] {
    const testkit::TempDir dir;
    const auto route = dir.path() / "ghost.route.json";
    ASSERT_TRUE(base::write_file_atomic(route, std::string(GHOST_ROUTE), "json.tmp").has_value());
    const std::vector<std::string> args = {"--skip-title", "--course",
                                           std::to_string(testkit::RACE_COURSE_ID), "--route",
                                           route.string()};

    trace::Trace recorded;
    {
      engine::App app;
      app.add_plugins(engine::default_plugins());
      testing::boot_for_driver(app.world(), args);
      for (int i = 0; i < GHOST_TICKS; ++i) race_tick_driver(app.world());
      recorded = tick_log_trace(
          std::get<std::unique_ptr<LiveRace>>(app.world().resource<RaceRes>().source)->tick_log);
    }
    ASSERT_EQ(recorded.rows.size(), static_cast<std::size_t>(GHOST_TICKS));

    for (const bool low_latency : {false, true}) {
      SCOPED_TRACE(low_latency ? "low latency" : "one tick behind");
      engine::App app;
      app.add_plugins(engine::default_plugins());
      testing::boot_for_driver(app.world(), args);
      pacing_plugin(app);
      app.add_system(engine::schedules::FIXED_UPDATE, "race_tick_driver", race_tick_driver);
      app.add_system(engine::schedules::FIXED_UPDATE, "ghost_step", ghost_step)
          .after("race_tick_driver");
      engine::World& w = app.world();
      w.resource_mut<PadInput>().low_latency = low_latency;
      w.insert_resource(GhostTrace{recorded, 0, std::nullopt, std::nullopt});
      w.resource_mut<engine::FixedTime>().set_timestep_hz(60);
      auto now = std::make_shared<engine::Duration>(engine::Duration{0});
      w.insert_resource(engine::TimeSource{[now] { return *now; }});

      double worst = 0;
      std::optional<RenderPose> rolling;  // the ghost where the kart is already under way
      for (int frame = 0; frame < GHOST_TICKS; ++frame) {
        *now += engine::duration_from_secs(1.0 / 60.0);
        app.update();
        const GhostTrace& ghost = w.resource<GhostTrace>();
        if (!ghost.ghost_pose) continue;
        const RaceRes& race = w.resource<RaceRes>();
        worst = std::max(worst, ghost_drift(*ghost.ghost_pose, ghost_drift_player_pose(w, race)));
        if (frame == GHOST_TICKS - 40) rolling = ghost.ghost_pose;
      }
      EXPECT_EQ(worst, 0.0);
      // The check means something only while the karts move.
      const GhostTrace& ghost = w.resource<GhostTrace>();
      ASSERT_TRUE(rolling && ghost.ghost_pose);
      EXPECT_NE(rolling->kart_position, ghost.ghost_pose->kart_position);
      EXPECT_EQ(w.resource<Lookahead>().valid, low_latency);
    }
  });
}

}  // namespace
}  // namespace gw::game
