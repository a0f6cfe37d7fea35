// Kart rigs drawn offscreen on the software driver: a rig posed from a fixed record draws the
// same bytes twice, and in a split picture a rig kept to player 1's eyes appears in player 1's
// half only. Named without the _test.cpp ending so the unit-test glob of game/ leaves it to its
// own GPU program.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/app/time.hpp"
#include "engine/app/transform.hpp"
#include "engine/app/visibility.hpp"
#include "engine/ecs/schedule.hpp"
#include "engine/render/plugin.hpp"
#include "engine/render/renderer.hpp"
#include "fx/effects.hpp"
#include "karts/eyes.hpp"
#include "karts/karts.hpp"
#include "karts/tests/kit_source.hpp"
#include "scene/tests/gpu/headless_suite.hpp"
#include "testkit/vram.hpp"

namespace gw::game {
namespace karts_gpu {
namespace {

namespace render = engine::render;
using engine::Entity;

constexpr std::uint32_t SIDE = 64;
constexpr std::uint32_t HALF = SIDE / 2;
using Rgba = std::array<std::uint8_t, 4>;
constexpr Rgba BLUE{0, 0, 255, 255};

// A still kart at the origin: every matrix the identity.
std::vector<std::uint8_t> still_record() {
  std::vector<std::uint8_t> r(sim::RECORD_SIZE, 0);
  const std::int16_t one = 4096;
  for (const std::size_t at : {396u, 428u, 460u, 668u, 686u})
    for (std::size_t k = 0; k < 9; k += 4) std::memcpy(r.data() + at + 2 * k, &one, 2);
  return r;
}

class KartsGpu : public test::HeadlessSuite<KartsGpu, SIDE> {
 protected:
  KartsGpu() {
    world.require<engine::Transform, engine::GlobalTransform>();
    world.require<engine::Visibility, engine::InheritedVisibility>();
    world.insert_resource(KartRecords{});
    world.insert_resource(ImageStore{});
    world.insert_resource(MeshStore{});
    world.insert_resource(MaterialStore{});
    world.insert_resource(kit.source());
    world.insert_resource(vramtex_create(testkit::vram_image()));
    world.insert_resource(engine::FixedTime{});
    world.resource_mut<KartRecords>().current = {*karts_entry(still_record(), 0)};
    update.add_system("karts_model_setup", karts_model_setup);
    update.add_system("karts_meshes", karts_meshes).after("karts_model_setup");
    update.add_system("karts_tint", karts_tint).after("karts_model_setup");
    post.add_system("eyes_update", eyes_update);
  }

  // Player 1's chase camera over the upper half, player 2's over the lower half, each seeing
  // the shared near world and its own eye layer.
  void split_cameras() {
    for (const std::uint32_t p : {0u, 1u}) {
      render::Camera c;
      c.clear_color = glm::vec4(0, 0, 1, 1);
      c.viewport = render::Viewport{0, p * HALF, SIDE, HALF};
      c.projection = render::Orthographic{render::FixedArea{4, 2}, {0.5f, 0.5f}, 0, 100};
      world.spawn(c, engine::Transform::from_xyz(0.1f, 0, 10), engine::Visibility::Inherited,
                  engine::RenderLayers::layer(0).with(p == 0 ? 13 : 14));
    }
  }

  std::vector<std::uint8_t> frame() {
    update.run(world);
    post.run(world);
    engine::propagate_transforms(world);
    engine::propagate_visibility(world);
    renderer_->render(render::extract_frame(world),
                      {world.resource<MeshStore>(), world.resource<ImageStore>(),
                       world.resource<MaterialStore>()},
                      target_);
    return renderer_->read_pixels(target_);
  }

  // Pixels other than the clear colour in rows [from, to).
  static std::size_t drawn(const std::vector<std::uint8_t>& px, std::uint32_t from,
                           std::uint32_t to) {
    std::size_t n = 0;
    for (std::uint32_t y = from; y < to; ++y)
      for (std::uint32_t x = 0; x < SIDE; ++x) {
        const std::size_t i = (std::size_t{y} * SIDE + x) * 4;
        n += Rgba{px.at(i), px.at(i + 1), px.at(i + 2), px.at(i + 3)} != BLUE;
      }
    return n;
  }

  test::KitSource kit;
  engine::World world;
  engine::Schedule update{"update"};
  engine::Schedule post{"post"};
};

TEST_F(KartsGpu, AFixedPoseDrawsTheSameBytes) {
  split_cameras();
  const auto first = frame();
  EXPECT_GT(drawn(first, 0, HALF), 0u);
  EXPECT_EQ(frame(), first);
}

TEST_F(KartsGpu, OnePlayersEyesOnly) {
  split_cameras();
  const auto both = frame();
  EXPECT_GT(drawn(both, 0, HALF), 0u);
  EXPECT_EQ(drawn(both, 0, HALF), drawn(both, HALF, SIDE));

  // The effects draw kart 0 as a far sprite in player 2's view: its rig stays in player 1's.
  world.insert_resource(FxViewMask{0, 1});
  const auto upper = frame();
  EXPECT_EQ(drawn(upper, 0, HALF), drawn(both, 0, HALF));
  EXPECT_EQ(drawn(upper, HALF, SIDE), 0u);

  world.insert_resource(FxViewMask{1, 0});
  const auto lower = frame();
  EXPECT_EQ(drawn(lower, 0, HALF), 0u);
  EXPECT_EQ(drawn(lower, HALF, SIDE), drawn(both, HALF, SIDE));
}

}  // namespace
}  // namespace karts_gpu
}  // namespace gw::game
