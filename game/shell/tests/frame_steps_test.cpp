// The race view's per-frame steps of the program's own system table, run through the
// application's frame: the player kart takes its pose, the chase camera sits behind it, the sky
// stays on the camera and a ghost kart with nothing to show is hidden.
#include <gtest/gtest.h>

#include <algorithm>
#include <glm/geometric.hpp>

#include "engine/app/app.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "karts/karts.hpp"
#include "scene/parts.hpp"
#include "scene/scene.hpp"
#include "shell/main.hpp"
#include "shell/startup.hpp"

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

}  // namespace
}  // namespace gw::game
