// libs/sim/tests/settled_offsets_test.cpp: fields whose place in the kart record was settled,
// read where their readers in other modules read them: the render pose reads the depth
// statistic (384), the bounce (840) and the sway (1104); the collision pass leaves out a kart
// in a warp (1254) unless its warp is free (1203). Each case writes the record bytes at the
// offset and checks the reader's result.
#include <gtest/gtest.h>

#include <functional>

#include "sim/collide.hpp"
#include "sim/fixed.hpp"
#include "sim/render.hpp"
#include "sim/tests/proving_disc.hpp"

namespace gw::sim {
namespace settled_offsets_test {
namespace {

const SimSession& session() {
  static const SimSession s = proving_test::proving_race(30, 1);
  return s;
}

void put16(KartState& k, std::uint32_t at, std::int16_t v) {
  kart_set_u16(k, at, static_cast<std::uint16_t>(v));
}

std::int16_t pose16(const KartState& k, std::uint32_t at) { return kart_i16(k, at); }

TEST(SettledOffsets, TheRenderPoseReadsDepthBounceAndSway) {
  const CourseWorld& w = session().world;
  struct Case {
    const char* name;
    std::int16_t depth_384;
    std::int32_t bounce_840;
    std::int16_t sway_1104, sway_1106;
  };
  const Case cases[] = {
      {"no bounce, no sway", 0, 0, 0, 0},
      {"bounce at full depth", 0, 0x4000, 0, 0},
      {"bounce at half depth", 64, 0x4000, 0, 0},
      {"depth 128: no correction", 128, 0x4000, 12, 40},
      {"sway", 0, 0, 12, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KartState k = session().karts[0];
    put16(k, 384, c.depth_384);
    kart_set_u32(k, 840, static_cast<std::uint32_t>(c.bounce_840));
    put16(k, 1104, c.sway_1104);
    put16(k, 1106, c.sway_1106);
    kart_render_pose(k, w.exe, w.tables, {0, 0, 0});
    const std::int32_t g = 128 - c.depth_384;
    const std::int32_t bounce = div_pow2(c.bounce_840 * g, 15);
    for (std::uint32_t i = 0; i < 3; ++i)
      EXPECT_EQ(pose16(k, POSE_BOUNCE_OFFSET + 2 * i),
                static_cast<std::int16_t>(asr(bounce * k.matrix[3 * i + 1], 7)));
    const Matrix3 lean = two_angle_matrix(w.tables.sin, div_pow2(c.sway_1106 * g, 7) & 0xFFF,
                                          div_pow2(c.sway_1104 * g, 7) & 0xFFF);
    EXPECT_EQ(k.matrix2, matrix_product_sat(k.matrix, lean));
    if (c.depth_384 == 128) {
      EXPECT_EQ(k.matrix2, k.matrix);
    }
  }
}

TEST(SettledOffsets, TheCollisionPassLeavesOutAKartInAWarp) {
  const CourseWorld& w = session().world;
  struct Case {
    std::uint8_t warp_1254;
    std::uint8_t warp_free_1203;
    bool collide;
  };
  for (const Case c : {Case{255, 0, true}, Case{3, 0, false}, Case{3, 1, true}, Case{255, 1, true},
                       Case{0, 0, false}}) {
    SCOPED_TRACE(testing::Message()
                 << "warp " << int{c.warp_1254} << " free " << int{c.warp_free_1203});
    KartState a = session().karts[0];
    KartState b = session().karts[1];
    // B sits on A, both at rest, neither touching anything yet.
    for (std::uint32_t at : {0u, 4u, 8u, 744u, 748u, 752u})
      kart_set_u32(b, at, kart_u32(a, at) + (at == 0 || at == 744 ? 64 : 0));
    kart_set_u16(a, 1040, 0);
    kart_set_u16(b, 1040, 0);
    kart_set_u8(b, 1254, c.warp_1254);
    kart_set_u8(b, 1203, c.warp_free_1203);
    RaceContext race = session().race;
    CatchEvent event;
    KartState* karts[] = {&a, &b};
    collide_pass(karts, race, w, event, {2, 0});
    EXPECT_EQ(kart_u16(a, 1040) != 0, c.collide);
    EXPECT_EQ(kart_u16(b, 1040) != 0, c.collide);
  }
}

}  // namespace
}  // namespace settled_offsets_test
}  // namespace gw::sim
