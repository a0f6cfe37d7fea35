// Eye masks: a tree whose root's mask changes is laid out on the layers of the chosen players'
// cameras, and its semi-transparent parts take the root's mask.
#include "karts/eyes.hpp"

#include <gtest/gtest.h>

#include "engine/ecs/schedule.hpp"
#include "fx/psxfx.hpp"
#include "scene/psxmesh.hpp"

namespace gw::game {
namespace {

using engine::Entity;
using engine::RenderLayers;

class Eyes : public ::testing::Test {
 protected:
  Eyes() { schedule.add_system("eyes_update", eyes_update); }
  Entity mesh_under(Entity parent, std::optional<RenderLayers> layers = std::nullopt) {
    const Entity e = world.spawn_child(parent, MeshHandle{});
    if (layers) world.insert(e, *layers);
    return e;
  }
  RenderLayers layers_of(Entity e) {
    const RenderLayers* l = world.get<RenderLayers>(e);
    return l == nullptr ? RenderLayers::none() : *l;
  }
  static RenderLayers on(std::initializer_list<unsigned> list) {
    RenderLayers l = RenderLayers::none();
    for (const unsigned n : list) l = l.with(n);
    return l;
  }

  engine::World world;
  engine::Schedule schedule{"post"};
};

TEST_F(Eyes, NearAndFarWorldLayers) {
  struct Case {
    std::uint8_t mask;
    unsigned near_layer, far_layer;
  };
  for (const Case c :
       {Case{1, 13, 15}, Case{2, 14, 16}, Case{3, 0, 1}, Case{0, 0, 1}, Case{5, 13, 15}}) {
    SCOPED_TRACE(int(c.mask));
    const Entity root = world.spawn(EyeMask{c.mask});
    const Entity near_mesh = mesh_under(root);
    const Entity far_mesh = mesh_under(root, on({1, 6}));
    const Entity far_eye = mesh_under(root, on({16}));
    schedule.run(world);
    EXPECT_EQ(layers_of(near_mesh), on({c.near_layer}));
    EXPECT_EQ(layers_of(far_mesh), on({c.far_layer}));  // other layers (6) dropped
    EXPECT_EQ(layers_of(far_eye), on({c.far_layer}));
  }
}

TEST_F(Eyes, OnlyChangedMasksAreLaidOutAgain) {
  const Entity root = world.spawn(EyeMask{3});
  const Entity part = world.spawn_child(root);
  const Entity near_mesh = mesh_under(part);
  const Entity far_mesh = mesh_under(part, on({1, 6}));
  schedule.run(world);
  EXPECT_EQ(layers_of(near_mesh), on({0}));
  EXPECT_EQ(layers_of(far_mesh), on({1}));

  // Re-inserting the same mask changes nothing: the layer sets are not written again.
  world.insert(root, EyeMask{3});
  const engine::Tick before = world.change_tick();
  schedule.run(world);
  EXPECT_LE(world.components<RenderLayers>()->ticks(near_mesh).changed, before);

  // A mesh added later keeps its layers until the mask changes.
  const Entity late = mesh_under(part, on({6}));
  schedule.run(world);
  EXPECT_EQ(layers_of(late), on({6}));

  // 3 -> 1 -> 3 moves the tree and brings it back.
  world.insert(root, EyeMask{1});
  schedule.run(world);
  EXPECT_EQ(layers_of(near_mesh), on({13}));
  EXPECT_EQ(layers_of(far_mesh), on({15}));
  EXPECT_EQ(layers_of(late), on({13}));
  world.insert(root, EyeMask{3});
  schedule.run(world);
  EXPECT_EQ(layers_of(near_mesh), on({0}));
  EXPECT_EQ(layers_of(far_mesh), on({1}));
}

TEST_F(Eyes, SemiTransparentPartsTakeTheRootsMask) {
  const Entity root = world.spawn(EyeMask{2});
  const Entity between = world.spawn_child(root);  // neither a mesh nor a semi part
  const Entity semi = world.spawn_child(between, FxSemi{});
  const Entity deeper = mesh_under(semi);
  schedule.run(world);
  ASSERT_NE(world.get<EyeMask>(semi), nullptr);
  EXPECT_EQ(world.get<EyeMask>(semi)->value, 2);
  EXPECT_EQ(world.get<EyeMask>(between), nullptr);
  EXPECT_EQ(layers_of(deeper), on({14}));

  // The copy on the semi part starts no walk of its own, nor does a semi root.
  world.insert(semi, EyeMask{1});
  schedule.run(world);
  EXPECT_EQ(layers_of(deeper), on({14}));
  const Entity semi_root = world.spawn(EyeMask{1}, FxSemi{});
  const Entity under = mesh_under(semi_root);
  schedule.run(world);
  EXPECT_EQ(world.get<RenderLayers>(under), nullptr);
}

TEST(EyesPlugin, BeforeTheVisibilityCheck) {
  engine::App app;
  eyes_plugin(app);
  engine::Schedule& post = app.world().schedule(engine::schedules::POST_UPDATE);
  post.add_system("check", [](engine::World&) {}).in_set(engine::sets::VISIBILITY_CHECK);
  const auto order = post.run_order();
  const auto pos = [&](const char* name) { return std::find(order.begin(), order.end(), name); };
  ASSERT_NE(pos("eyes_update"), order.end());
  EXPECT_LT(pos("eyes_update"), pos("check"));
}

}  // namespace
}  // namespace gw::game
