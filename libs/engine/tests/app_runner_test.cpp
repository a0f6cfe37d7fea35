// libs/engine/tests/app_runner_test.cpp: the platform runner without a window, and the frame the
// renderer's extraction builds from entities (no GPU involved).
#include "engine/app/runner.hpp"

#include <gtest/gtest.h>

#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/render/plugin.hpp"

namespace gw::engine {
namespace {

// Runs the real runner with no window: the third frame sends the exit, and the counters then show
// that no fourth frame ran and that the shutdown schedule ran once.
TEST(PlatformRunner, OffscreenRunsFramesUntilExitThenShutsDown) {
  struct Counts {
    int frames = 0, shutdowns = 0;
  };
  App app;
  WindowSettings settings;
  settings.offscreen = true;
  app.add_plugin(WindowPlugin{settings}).insert_resource(Counts{});
  app.add_system(schedules::UPDATE, "count", [](World& w) {
    // The counter lives in the world as a resource, so the test can still read it through
    // `app.world()` after `run()` has returned.
    if (++w.resource_mut<Counts>().frames == 3) w.send(AppExit::error(7));
  });
  app.add_system(schedules::SHUTDOWN, "bye", [](World& w) { ++w.resource_mut<Counts>().shutdowns; });

  EXPECT_EQ(app.run(), AppExit::error(7));
  EXPECT_EQ(app.world().resource<Counts>().frames, 3);
  EXPECT_EQ(app.world().resource<Counts>().shutdowns, 1);
  // No window and no pump: the input resources are there and stay empty.
  EXPECT_FALSE(app.world().has_resource<PrimaryWindow>());
  EXPECT_TRUE(app.world().resource<Keyboard>().state.held.none());
  EXPECT_TRUE(app.world().resource<Gamepads>().pads.empty());
}

// The expected wait is the period of the mode in force minus the time the frame took, never below
// zero: 10 - 4 = 6 ms focused, 50 - 4 = 46 ms unfocused. A continuous mode waits 0 whatever the
// frame took.
TEST(PlatformRunner, UpdateModeWaitsOnlyWhenReactive) {
  using std::chrono::milliseconds;
  const WindowUpdateModes game;
  // The defaults differ by focus: continuous while focused, reactive while not.
  EXPECT_EQ(game.focused, UpdateMode::continuous_mode());
  EXPECT_FALSE(game.unfocused.continuous);
  const WindowUpdateModes custom{UpdateMode::reactive(milliseconds(10)),
                                 UpdateMode::reactive(milliseconds(50))};
  struct Case {
    // A reference, so `game` and `custom` must outlive the table.
    const WindowUpdateModes& modes;
    bool focused;
    milliseconds took;
    milliseconds wait;
  };
  const Case cases[] = {
      {game, true, milliseconds(0), milliseconds(0)},
      {WindowUpdateModes::continuous(), false, milliseconds(0), milliseconds(0)},
      {custom, true, milliseconds(4), milliseconds(6)},
      {custom, false, milliseconds(4), milliseconds(46)},
      {custom, false, milliseconds(50), milliseconds(0)},  // a slow frame waits no more
      {custom, false, milliseconds(80), milliseconds(0)},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_wait(c.modes, c.focused, c.took), c.wait);
}

TEST(PlatformRunner, KeepsAnUpdateModeSetBeforeIt) {
  App app;
  // Inserted before the plugin on purpose: the plugin has to leave an existing resource alone. The
  // default has a reactive unfocused mode, so a continuous one afterwards can only be the value
  // set here.
  app.insert_resource(WindowUpdateModes::continuous());
  app.add_plugin(WindowPlugin{WindowSettings{.offscreen = true}});
  EXPECT_TRUE(app.world().resource<WindowUpdateModes>().unfocused.continuous);
}

// Spawns two cameras and five mesh entities, of which one camera and two meshes may reach the
// frame. The others each fail for one reason, so a wrong count points at a single missing filter.
TEST(Extract, CamerasAndVisibleItemsFromEntities) {
  App app;
  app.add_plugin(transform_plugin).add_plugin(visibility_plugin);
  World& world = app.world();
  Assets<render::Mesh> meshes;
  Assets<render::Material> materials;
  const render::MeshHandle mesh = meshes.add(render::Mesh{});
  const render::MaterialHandle material = materials.add(render::Material{});

  // Transform and layers get values that disagree with the entity's components, to show that
  // extraction takes those from the entity; `order` has no such component and must come through
  // unchanged.
  render::Camera camera;
  camera.order = 2;
  camera.transform = glm::mat4(0.0f);  // overwritten from the entity
  camera.layers = RenderLayers{0xF0};
  world.spawn(camera, Transform::from_xyz(0, 0, 5), RenderLayers::layer(3).with(4));
  world.spawn(render::Camera{}, Transform{}, RenderLayers::none());  // sees nothing: left out

  world.spawn(mesh, material, Transform::from_xyz(1, 2, 3), Visibility::Inherited);
  const Entity hidden = world.spawn(Transform{}, Visibility::Hidden);
  // The child itself is set to inherit, so it is the hidden parent that keeps it out of the frame.
  world.spawn_child(hidden, mesh, material, Transform{}, Visibility::Inherited);
  world.spawn(mesh, material, Transform{}, RenderLayers::none());  // on no layer
  world.spawn(mesh, material);  // no transform: nowhere to draw it
  world.spawn(mesh, material, Transform::from_xyz(0, 0, 0));  // no Visibility: shown
  // One frame has to run before extraction, because propagation computes the global transforms and
  // the inherited visibility during the frame.
  run_frames(app, 1);

  const render::Frame frame = render::extract_frame(world);
  ASSERT_EQ(frame.cameras.size(), 1u);
  EXPECT_EQ(frame.cameras[0].order, 2);
  // glm matrices are stored by column, so column 3 holds the translation.
  EXPECT_EQ(frame.cameras[0].transform[3], glm::vec4(0, 0, 5, 1));
  // Layers 3 and 4 give 0x08 | 0x10 = 0x18; the camera's own 0xF0 is gone.
  EXPECT_EQ(frame.cameras[0].layers.bits, (1u << 3) | (1u << 4));
  ASSERT_EQ(frame.items.size(), 2u);
  EXPECT_EQ(frame.items[0].transform[3], glm::vec4(1, 2, 3, 1));
  // An entity without a RenderLayers component is on layer 0, which is bit value 1.
  EXPECT_EQ(frame.items[0].layers.bits, 1u);
  EXPECT_EQ(frame.items[0].mesh, mesh);
  EXPECT_EQ(frame.items[0].material, material);
  // The second item is the entity spawned last, so the items are expected in spawn order.
  EXPECT_EQ(frame.items[1].transform[3], glm::vec4(0, 0, 0, 1));
}

}  // namespace
}  // namespace gw::engine
