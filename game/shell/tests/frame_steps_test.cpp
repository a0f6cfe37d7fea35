// The race view's per-frame steps of the program's own system table, run through the
// application's frame: the player kart takes its pose, the chase camera sits behind it, the sky
// stays on the camera and a ghost kart with nothing to show is hidden; the chase view takes the
// offscreen picture's game rectangle, and with low latency a frame shows the coming tick while
// the race counts as changed only in frames with a tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <glm/geometric.hpp>
#include <memory>

#include "engine/app/app.hpp"
#include "engine/app/time.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/render/plugin.hpp"
#include "karts/fxframe.hpp"
#include "karts/karts.hpp"
#include "scene/parts.hpp"
#include "scene/scene.hpp"
#include "services/settings.hpp"
#include "shell/driver.hpp"
#include "shell/main.hpp"
#include "shell/pacing.hpp"
#include "shell/startup.hpp"
#include "shell/tests/race_fixture.hpp"
#include "testkit/course_fixture.hpp"

namespace gw::game {
namespace {

using engine::Entity;
using engine::Transform;

// The table's rows of the named systems, in the table's order (which keeps the sky after the
// camera it follows).
void add_rows(engine::App& app, std::initializer_list<std::string_view> names) {
  for (const SystemRow& row : main_systems_table())
    if (std::ranges::find(names, row.name) != names.end())
      app.add_system(std::string(row.schedule), std::string(row.name), engine::SystemFn(row.run));
}

TEST(RaceViewFrame, TheKartTheCameraTheSkyAndTheGhostFollowThePoseInAFrame) {
  engine::App app;
  app.add_plugins(engine::default_plugins());
  add_rows(app,
           {"chase_cameras_follow", "sky_follow_cameras", "player_kart_pose", "karts_ghost_pose"});
  engine::World& w = app.world();
  // The same pose in both ticks: the frame's share of a tick changes nothing.
  RaceRes race;
  race.pose.kart_position = {40960, 0, 0};
  race.pose_prev = race.pose;
  w.insert_resource(std::move(race));
  const Entity kart = w.spawn(Transform{}, PlayerKart{});
  const Entity camera = w.spawn(Transform{}, ChaseCamera{});
  const Entity sky = w.spawn(Transform::from_xyz(-50, -50, -50), Sky{});
  const Entity ghost =
      w.spawn(Transform{}, GhostKart{}, engine::Visibility::Visible, engine::InheritedVisibility{});

  for (int frame = 0; frame < 2; ++frame) app.update();

  const glm::vec3 at = w.get<Transform>(kart)->translation;
  EXPECT_NEAR(glm::distance(at, glm::vec3(10, 0, 0)), 0.0f, 1e-4f);
  const glm::vec3 eye = w.get<Transform>(camera)->translation;
  // Six behind and 2.5 above the kart.
  EXPECT_NEAR(glm::distance(eye, at), std::sqrt(6.0f * 6.0f + 2.5f * 2.5f), 1e-3f);
  EXPECT_NEAR(eye.y, 2.5f, 1e-4f);
  EXPECT_EQ(w.get<Transform>(sky)->translation, eye);
  EXPECT_EQ(*w.get<engine::Visibility>(ghost), engine::Visibility::Hidden);
}

TEST(RaceViewFrame, AFrameSetsTheChaseViewToTheOffscreenPicturesGameRect) {
  engine::App app;
  app.add_plugins(engine::default_plugins());
  add_rows(app, {"view_viewports_update"});
  engine::World& w = app.world();
  Settings settings = settings_default_map();
  settings.values["aspect"] = "4:3";
  w.insert_resource(std::move(settings));
  engine::render::RenderContext target;
  target.width = 1600;
  target.height = 900;
  w.insert_resource(std::move(target));
  const Entity camera = w.spawn(engine::render::Camera{}, Transform{}, ChaseCamera{});

  app.update();
  const auto& viewport = w.get<engine::render::Camera>(camera)->viewport;
  ASSERT_TRUE(viewport.has_value());
  // 4:3 in the middle of a 16:9 picture.
  EXPECT_EQ(viewport->x, 200u);
  EXPECT_EQ(viewport->y, 0u);
  EXPECT_EQ(viewport->width, 1200u);
  EXPECT_EQ(viewport->height, 900u);
}

// In a death test's child: the framework, the race on the test course and the pacing plugin.
void boot_race_app(engine::App& app) {
  app.add_plugins(engine::default_plugins());
  testing::boot_for_driver(app.world(),
                           {"--skip-title", "--course", std::to_string(testkit::RACE_COURSE_ID)});
  pacing_plugin(app);
}

TEST(RaceViewFrameDeathTest, AFrameShowsTheComingTickWithLowLatency) {
  testing::in_child([] {
    engine::App app;
    boot_race_app(app);
    engine::World& w = app.world();
    ASSERT_TRUE(w.resource<PadInput>().low_latency);
    race_tick_driver(w);
    const std::uint64_t ticks =
        std::get<std::unique_ptr<LiveRace>>(w.resource<RaceRes>().source)->session.ticks;

    app.update();
    const Lookahead& ahead = w.resource<Lookahead>();
    EXPECT_TRUE(ahead.valid);
    EXPECT_EQ(ahead.tick, ticks);
    const auto& frame = w.resource<LookaheadFrame>().frame;
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->tick, ticks + 1);
  });
}

// At 30 ticks a second and 60 display frames, every other frame has no new tick: the race is
// written, and marked changed, only in the frames that have one (the tick, then the look-ahead
// of the coming tick). What waits for a changed race then runs once a tick, not once a frame.
TEST(RaceViewFrameDeathTest, TheRaceIsMarkedChangedOnlyInFramesWithATick) {
  testing::in_child([] {
    engine::App app;
    boot_race_app(app);
    add_rows(app, {"race_tick_driver"});
    engine::World& w = app.world();
    ASSERT_TRUE(w.resource<PadInput>().low_latency);
    w.resource_mut<engine::FixedTime>().set_timestep_hz(30);
    auto now = std::make_shared<engine::Duration>(engine::Duration{0});
    w.insert_resource(engine::TimeSource{[now] { return *now; }});
    struct Counts {
      int marks = 0;
      int ticks = 0;
      std::uint64_t last_tick = 0;
    };
    auto counts = std::make_shared<Counts>();
    app.add_system(engine::schedules::LAST, "race_change_count", [counts](engine::World& world) {
      const RaceRes& race = world.resource<RaceRes>();
      counts->marks += world.resource_changed<RaceRes>() ? 1 : 0;
      counts->ticks += race.app_tick != counts->last_tick ? 1 : 0;
      counts->last_tick = race.app_tick;
    });
    const auto frame = [&] {
      *now += engine::duration_from_secs(1.0 / 60.0);
      app.update();
    };
    for (int i = 0; i < 4; ++i) frame();
    *counts = Counts{0, 0, w.resource<RaceRes>().app_tick};
    for (int i = 0; i < 100; ++i) frame();
    // The clock's nanoseconds may put one tick either side of the hundred frames' edge.
    EXPECT_NEAR(counts->ticks, 50, 1);
    EXPECT_EQ(counts->marks, counts->ticks);
    EXPECT_TRUE(w.resource<Lookahead>().valid);
  });
}

}  // namespace
}  // namespace gw::game
