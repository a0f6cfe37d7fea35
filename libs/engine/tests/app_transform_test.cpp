// libs/engine/tests/app_transform_test.cpp: transform and visibility propagation through the
// hierarchy, and render layers.
#include <gtest/gtest.h>

#include <glm/gtc/constants.hpp>

#include "engine/app/app.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"

namespace gw::engine {
namespace {

// Compares with a small tolerance, since a quarter turn in float arithmetic leaves tiny errors
// where exact zeros are expected.
void expect_near(glm::vec3 got, glm::vec3 want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
}

// Gives the visibility tests the same pair of plugins, in the same order, as an app that draws.
void add_propagation(App& app) { app.add_plugin(transform_plugin).add_plugin(visibility_plugin); }

// A child's global transform is the parent's global one applied to the child's local one, so scale
// comes first, then rotation, then translation.
TEST(Transform, PropagatesDownTheHierarchyInPostUpdate) {
  App app;
  app.add_plugin(transform_plugin);
  World& w = app.world();
  Transform root_t = Transform::from_xyz(10, 0, 0);
  root_t.rotation = glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 1, 0));  // +x turns to -z
  root_t.scale = glm::vec3(2.0f);
  const Entity root = w.spawn(root_t);
  const Entity child = w.spawn_child(root, Transform::from_xyz(1, 0, 0));
  const Entity grandchild = w.spawn_child(child, Transform::from_xyz(0, 1, 0));
  const Entity loose = w.spawn(Transform::from_xyz(0, 0, 5));
  ASSERT_TRUE(w.has<GlobalTransform>(child));  // a transform brings its global transform
  // The component exists right after the spawn but holds no real position until a frame has run,
  // so code that reads it in between sees the origin.
  EXPECT_EQ(w.get<GlobalTransform>(child)->translation, glm::vec3(0));  // not yet propagated
  app.update();
  expect_near(w.get<GlobalTransform>(root)->translation, {10, 0, 0});
  // The local (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 0, -2) and moved by the root's 10
  // along x.
  expect_near(w.get<GlobalTransform>(child)->translation, {10, 0, -2});
  // The root's scale reaches the grandchild too: one unit up becomes two, while the turn about y
  // leaves that direction alone.
  expect_near(w.get<GlobalTransform>(grandchild)->translation, {10, 2, -2});
  expect_near(w.get<GlobalTransform>(loose)->translation, {0, 0, 5});
  // A point one unit along the grandchild's own x axis takes the same path and lands 2 further
  // along -z, from -2 to -4.
  expect_near(w.get<GlobalTransform>(grandchild)->transform_point({1, 0, 0}), {10, 2, -4});

  // Moving the root moves the subtree on the next propagation.
  w.get_mut<Transform>(root)->translation = glm::vec3(0);
  app.update();
  expect_near(w.get<GlobalTransform>(grandchild)->translation, {0, 2, -2});
}

// The child at x = 3 lands at -3, and a point one unit further along its own x at -(3 + 1) = -4.
// The matrix must agree with the propagated translation.
TEST(Transform, NegativeScaleMirrors) {
  App app;
  app.add_plugin(transform_plugin);
  World& w = app.world();
  Transform mirror;
  mirror.scale = glm::vec3(-1, 1, 1);
  const Entity root = w.spawn(mirror);
  const Entity child = w.spawn_child(root, Transform::from_xyz(3, 1, 0));
  app.update();
  expect_near(w.get<GlobalTransform>(child)->translation, {-3, 1, 0});
  // A negative determinant means the axes changed handedness. It shows that the mirroring is kept
  // in the linear part and not lost, as it would be in a plain rotation with positive scale.
  EXPECT_LT(glm::determinant(w.get<GlobalTransform>(child)->linear), 0.0f);
  const glm::mat4 m = w.get<GlobalTransform>(child)->to_matrix();
  expect_near(glm::vec3(m * glm::vec4(1, 0, 0, 1)), {-4, 1, 0});
}

// Systems that react to changed global transforms rely on this: propagation may mark the component
// only when its value really changes, or every entity would look moved in every frame.
TEST(Transform, GlobalChangesOnlyWhenItMoves) {
  App app;
  app.add_plugin(transform_plugin);
  World& w = app.world();
  const Entity e = w.spawn(Transform::from_xyz(1, 2, 3));
  std::vector<bool> changed;
  // Watches in LAST, after propagation in POST_UPDATE, so each entry tells what this frame did.
  // The first is true because the component is new.
  app.add_system(schedules::LAST, "watch",
                 [&](World& world) { changed.push_back(world.is_changed<GlobalTransform>(e)); });
  app.update();
  app.update();
  w.get_mut<Transform>(e)->translation.x = 5;
  app.update();
  EXPECT_EQ(changed, (std::vector<bool>{true, false, true}));
}

// Inherited takes the parent's result, while Visible and Hidden decide for themselves and ignore
// it. So a Visible middle under a Hidden root is shown, and its inheriting leaf with it.
TEST(Visibility, InheritsUnlessOverridden) {
  struct Case {
    const char* name;
    Visibility root, mid, leaf;
    bool mid_visible, leaf_visible;
  };
  const Case cases[] = {
      {"all inherited", Visibility::Inherited, Visibility::Inherited, Visibility::Inherited, true,
       true},
      {"hidden root hides all inherited", Visibility::Hidden, Visibility::Inherited,
       Visibility::Inherited, false, false},
      {"visible child under hidden root", Visibility::Hidden, Visibility::Visible,
       Visibility::Inherited, true, true},
      {"hidden middle", Visibility::Visible, Visibility::Hidden, Visibility::Inherited, false,
       false},
      {"hidden leaf", Visibility::Inherited, Visibility::Inherited, Visibility::Hidden, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    add_propagation(app);
    World& w = app.world();
    // The entities get no Transform: visibility passes down the hierarchy on its own.
    const Entity root = w.spawn(c.root);
    const Entity mid = w.spawn_child(root, c.mid);
    const Entity leaf = w.spawn_child(mid, c.leaf);
    app.update();
    // A root has no parent to ask, so Inherited counts as visible there.
    EXPECT_EQ(w.get<InheritedVisibility>(root)->visible, c.root != Visibility::Hidden);
    EXPECT_EQ(w.get<InheritedVisibility>(mid)->visible, c.mid_visible);
    EXPECT_EQ(w.get<InheritedVisibility>(leaf)->visible, c.leaf_visible);
  }
}

TEST(Visibility, FollowsChangesOfTheRoot) {
  App app;
  add_propagation(app);
  World& w = app.world();
  const Entity root = w.spawn(Visibility::Visible);
  // The leaf is never touched again; its result has to change because the root's did, and that
  // takes one more update.
  const Entity leaf = w.spawn_child(root, Visibility::Inherited);
  app.update();
  EXPECT_TRUE(w.get<InheritedVisibility>(leaf)->visible);
  *w.get_mut<Visibility>(root) = Visibility::Hidden;
  app.update();
  EXPECT_FALSE(w.get<InheritedVisibility>(leaf)->visible);
}

TEST(RenderLayers, DefaultIsLayerZero) {
  World w;
  const Entity plain = w.spawn();
  const Entity hud = w.spawn(RenderLayers::layer(3));
  // The helper answers for an entity with no RenderLayers component, so callers need not add one
  // to get the default.
  EXPECT_EQ(render_layers_of(w, plain), RenderLayers::layer(0));
  EXPECT_TRUE(render_layers_of(w, hud).contains(3));
  EXPECT_FALSE(render_layers_of(w, hud).intersects(RenderLayers{}));
  // Layers 15 and 16 sit on either side of a 16-bit boundary, so a mask of that width would lose
  // the upper one.
  const RenderLayers far = RenderLayers::layer(1).with(15).with(16);
  EXPECT_TRUE(far.intersects(RenderLayers::layer(15)));
  // The empty mask shares no bit with any other, which is how an entity is kept off every camera.
  EXPECT_FALSE(RenderLayers::none().intersects(far));
  // `far` is const, so `without` returns a changed copy, and calls can be chained.
  EXPECT_EQ(far.without(15).without(16), RenderLayers::layer(1));
}

}  // namespace
}  // namespace gw::engine
