/*
 * Checks which settings select the enhanced look and how a haze made from the sky horizon's colour
 * reaches the race cameras. The look and haze functions are called directly, while the fog tests
 * fill a world with settings, a horizon and four cameras, then read the cameras' fog back. Tests
 * that run the fog step by hand apply the world's commands before looking; the last one leaves
 * both to an application frame.
 */
#include "scene/lighting.hpp"

#include <gtest/gtest.h>

#include "engine/app/app.hpp"
#include "engine/ecs/world.hpp"
#include "scene/parts.hpp"

namespace gw::game {
namespace lighting_test {
namespace {

namespace render = engine::render;

Settings with(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  Settings s = settings_default_map();
  // Without this, a value in the default map could stand in for the missing key that an empty list
  // is meant to test. The pairs are written afterwards, so they can put the key back.
  s.values.erase("lighting");
  for (const auto& [k, v] : pairs) s.values[k] = v;
  return s;
}

TEST(Lighting, EnhancedLookTable) {
  struct Case {
    const char* name;
    Settings settings;
    bool enhanced;
  };
  // Only the exact lower-case text "faithful" turns the look off, so "Faithful" still counts as
  // enhanced. A faithful_view that reads as on wins even over lighting=enhanced.
  const Case cases[] = {
      {"no lighting key", with({}), true},
      {"enhanced", with({{"lighting", "enhanced"}}), true},
      {"empty", with({{"lighting", ""}}), true},
      {"other text", with({{"lighting", "Faithful"}}), true},
      {"faithful", with({{"lighting", "faithful"}}), false},
      {"faithful view", with({{"faithful_view", "YES"}, {"lighting", "enhanced"}}), false},
      {"faithful view off", with({{"faithful_view", "off"}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lighting_enhanced(c.settings), c.enhanced);
  }
}

TEST(Lighting, HazeOfHorizon) {
  const render::DistanceFog fog = lighting_haze({{0.25f, 0.5f, 0.75f, 1}});
  // Red, green and blue pass through, but the horizon's alpha of 1 becomes 0.6.
  EXPECT_EQ(fog.color, (glm::vec4{0.25f, 0.5f, 0.75f, 0.6f}));
  EXPECT_EQ(fog.start, 40.0f);
  EXPECT_EQ(fog.end, 650.0f);
}

struct Cameras {
  engine::Entity one, two, hud, fogged;
};

Cameras spawn_cameras(engine::World& w) {
  render::DistanceFog own{{1, 0, 0, 1}, 1, 2};
  render::Camera fogged_camera;
  fogged_camera.fog = own;
  return {w.spawn(render::Camera{}, ChaseCamera{}), w.spawn(render::Camera{}, ChaseCamera2{}),
          w.spawn(render::Camera{}), w.spawn(fogged_camera, ChaseCamera{})};
}

// The camera pointer is not checked, so the entity must have a Camera.
const std::optional<render::DistanceFog>& fog_of(engine::World& w, engine::Entity e) {
  return w.get<render::Camera>(e)->fog;
}

TEST(Lighting, FogGivenOnceToRaceCameras) {
  engine::World w;
  w.insert_resource(with({}));
  const Cameras c = spawn_cameras(w);
  lighting_fog(w);
  w.apply_commands();
  EXPECT_FALSE(fog_of(w, c.one)) << "no horizon yet";

  w.insert_resource(SkyHorizon{{0.1f, 0.2f, 0.3f, 1}});
  lighting_fog(w);
  w.apply_commands();
  const render::DistanceFog want = lighting_haze({{0.1f, 0.2f, 0.3f, 1}});
  ASSERT_TRUE(fog_of(w, c.one));
  EXPECT_EQ(fog_of(w, c.one)->color, want.color);
  ASSERT_TRUE(fog_of(w, c.two));
  EXPECT_EQ(fog_of(w, c.two)->color, want.color);
  EXPECT_FALSE(fog_of(w, c.hud));
  EXPECT_EQ(fog_of(w, c.fogged)->color, (glm::vec4{1, 0, 0, 1}));

  // The second horizon differs clearly from the first, so a step that rewrote existing fog would
  // change the colour checked below.
  w.insert_resource(SkyHorizon{{0.9f, 0.9f, 0.9f, 1}});
  lighting_fog(w);
  w.apply_commands();
  EXPECT_EQ(fog_of(w, c.one)->color, want.color) << "a given fog is kept";
}

TEST(Lighting, FaithfulGivesNoFog) {
  engine::World w;
  w.insert_resource(with({{"faithful_view", "true"}, {"lighting", "enhanced"}}));
  // With a horizon present, the settings alone explain the missing fog.
  w.insert_resource(SkyHorizon{});
  const Cameras c = spawn_cameras(w);
  lighting_fog(w);
  w.apply_commands();
  EXPECT_FALSE(fog_of(w, c.one));
  EXPECT_FALSE(fog_of(w, c.two));
}

TEST(Lighting, PluginPutsTheStartingHorizonInPlaceOnce) {
  engine::App app;
  lighting_plugin(app);
  EXPECT_EQ(app.world().resource<SkyHorizon>(), SKY_HORIZON_START);
  engine::App course;
  // A horizon inserted before the plugin must survive it.
  course.insert_resource(SkyHorizon{{0.1f, 0.2f, 0.3f, 1}});
  lighting_plugin(course);
  EXPECT_EQ(course.world().resource<SkyHorizon>(), (SkyHorizon{{0.1f, 0.2f, 0.3f, 1}}));
}

// Through the application's frame: the race cameras are hazed by the end of the first frame.
TEST(Lighting, OneFrameHazesTheRaceCameras) {
  engine::App app;
  app.insert_resource(with({}));
  lighting_plugin(app);
  const Cameras c = spawn_cameras(app.world());
  app.update();
  const render::DistanceFog want = lighting_haze(SKY_HORIZON_START);
  ASSERT_TRUE(fog_of(app.world(), c.one));
  EXPECT_EQ(fog_of(app.world(), c.one)->color, want.color);
  ASSERT_TRUE(fog_of(app.world(), c.two));
  EXPECT_FALSE(fog_of(app.world(), c.hud));
}

}  // namespace
}  // namespace lighting_test
}  // namespace gw::game
