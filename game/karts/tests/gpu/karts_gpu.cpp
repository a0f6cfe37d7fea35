// Kart rigs drawn offscreen on the software driver: a rig posed from a fixed record draws the
// same bytes twice, and in a split picture a rig kept to player 1's eyes appears in player 1's
// half only. Named without the _test.cpp ending so the unit-test glob of game/ leaves it to its
// own GPU program.
#include <gtest/gtest.h>

#include "fx/effects.hpp"
#include "karts/tests/gpu/rig_suite.hpp"

namespace gw::game {
namespace karts_gpu {
namespace {

namespace render = engine::render;
using engine::Entity;

constexpr std::uint32_t SIDE = 64;
constexpr std::uint32_t HALF = SIDE / 2;
using test::Rgba;
constexpr Rgba BLUE{0, 0, 255, 255};

class KartsGpu : public test::KartRigSuite<KartsGpu, SIDE> {
 protected:
  KartsGpu() {
    world.resource_mut<KartRecords>().current = {*karts_entry(test::still_kart_record(), 0)};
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

  // Pixels other than the clear colour in rows [from, to).
  static std::size_t drawn(const std::vector<std::uint8_t>& px, std::uint32_t from,
                           std::uint32_t to) {
    return count(px, from, to, [](const Rgba& c) { return c != BLUE; });
  }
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
