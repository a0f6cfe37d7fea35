// libs/sim/tests/kart_init_table_test.cpp: a kart born on the proving course holds, offset by
// offset, the value each step of its start writes there. The table names the step, so a value
// written in the wrong place, at the wrong width, or never, points at the step that owns it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "assets/ter.hpp"
#include "sim/exe.hpp"
#include "sim/init.hpp"
#include "sim/tables.hpp"
#include "sim/tests/proving_disc.hpp"

namespace gw::sim {
namespace {

// A vehicle record of known bytes: two wheel records, the statistics at known values.
std::array<std::uint8_t, 372> vehicle_record() {
  std::array<std::uint8_t, 372> v{};
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(3 * i + 1);
  v[348] = 2;  // wheel records in use
  v[38] = 80;  // wheel 0 keeps its angle (above 63)
  v[82] = 10;  // wheel 1 draws its angle
  const std::pair<std::size_t, std::int16_t> words[] = {
      {358, 200}, {360, -100}, {362, 101}, {364, 1000}, {368, -12}};
  for (const auto& [at, w] : words) {
    v[at] = static_cast<std::uint8_t>(w);
    v[at + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(w) >> 8);
  }
  return v;
}

std::int64_t read(const KartState& k, std::uint32_t at, int width) {
  switch (width) {
    case 1:
      return kart_u8(k, at);
    case -1:
      return kart_i8(k, at);
    case 2:
      return kart_u16(k, at);
    case -2:
      return kart_i16(k, at);
    case 4:
      return kart_u32(k, at);
    default:
      return kart_i32(k, at);
  }
}

TEST(KartInitRecord, EveryOffsetHoldsWhatItsStepWrites) {
  const disc::DiscImage& disc = proving_test::proving_disc();
  const auto loaded = world_load(disc, testkit::PROVING_COURSE_ID);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text;
  const CourseWorld& w = *loaded;
  const std::array<std::uint8_t, 372> vehicle = vehicle_record();
  KartInitRequest q{w, vehicle};
  q.race_kind = 1;
  q.players = 1;
  q.racers = 6;
  q.slot = 2;
  q.anchor_y = -340;
  q.mood = 1;
  q.index = 2;
  q.character = 5;
  q.vehicle = 3;
  const std::uint32_t stream = 0x8001F950;
  std::uint32_t cursor = stream;
  PsRand rand{99};
  const KartState k = kart_init(q, cursor, rand);
  EXPECT_EQ(cursor, stream + 2);  // race kind 1: the two bytes of steps 6 and 7
  const std::uint8_t b1 = exe_u8(w.exe, stream), b2 = exe_u8(w.exe, stream + 1);

  // Where the grid puts the kart, and the ground under it.
  ASSERT_GT(w.paths.kind1_pairs.size(), 2u);
  const PointPair& pair = w.paths.kind1_pairs[2];
  const std::int32_t x = pair[0][0] * 32, z = pair[0][2] * 32;
  const std::int32_t heading =
      fixed_ratan2(w.tables, pair[0][0] - pair[1][0], pair[0][2] - pair[1][2]) & 4095;
  const assets::GroundProbe g = assets::ter_ground_probe(w.terrain, x, pair[0][1] * 32, z);
  ASSERT_TRUE(g.nearest.has_value());
  const std::int32_t h = g.floor_height;
  const auto vword = [&](std::size_t at) {
    return static_cast<std::int16_t>(vehicle[at] | (vehicle[at + 1] << 8));
  };
  const std::int32_t s388 = vword(368);
  const std::uint32_t char_word = exe_u32(w.exe, CHARACTER_WORDS_ADDR + 4 * 5);
  const auto u394 = static_cast<std::uint16_t>(char_word >> 16);
  const auto template_word = [&](std::uint32_t i) {
    return exe_u16(w.exe, KART_INIT_TEMPLATE_ADDR + i);
  };

  struct Case {
    std::uint32_t offset;
    int width;  // bytes; negative: signed
    std::int64_t value;
    int step;
  };
  const std::vector<Case> cases = {
      {1239, 1, 2, 1},
      {0, -4, x, 3},
      {8, -4, z, 3},
      {14, 2, heading, 3},
      {796, -4, h, 4},
      {800, -4, h, 4},
      {1282, 1, 1, 4},
      {736, 4, w.model_base + 16 * g.nearest->first, 4},
      {1262, 1, 255, 5},
      {1104, -2, kart_i16(k, 928), 5},
      {1106, -2, kart_i16(k, 952), 5},
      {4, -4, h, 6},
      {1251, 2, 0xFFFF, 6},
      {1254, 2, 0xFFFF, 6},
      {1256, 1, 255, 6},
      {1236, 2, 0xFFFF, 6},
      {744, -4, x, 6},
      {748, -4, h, 6},
      {752, -4, z, 6},
      {1150, -2, 96, 6},
      {1248, 1, 1, 6},
      {1268, 1, b1 & 3, 6},
      {1228, 4, 0x01010101, 6},
      {1232, 4, 0xFFFFFFFF, 6},
      {1044, 2, 4096, 6},
      {1078, 2, 4096, 6},
      {1265, 1, 255, 6},
      {1266, 1, 0, 6},  // not a human kart: left alone
      {722, 2, 0xF000, 7},
      {1242, 1, b2 >> 6, 7},
      {524, 2, template_word(0), 8},
      {524 + 18 * 9 + 16, 2, template_word(16), 8},
      {650, 4, 0, 8},  // the eighth copy is left out
      {1100, 2, 1, 9},
      {1278, 1, 255, 9},
      {1273, 1, 128, 9},
      {1176, -4, -1, 9},
      {1174, 2, 1, 9},
      {1247, 1, 0, 10},  // race kind 1: the course's backward bit
      {1204, 1, 8, 13},
      {1090, -2, 4096, 13},
      {396, 2, template_word(0), 13},
      {412, 2, template_word(16), 13},
      {428, 2, template_word(0), 13},
      {460, 2, template_word(0), 13},
      {1276, 1, 255, 13},
      {1272, 1, 255, 13},
      {1042, 2, 1 << 2, 13},
      {1201, 1, 3, 13},
      {1202, 1, 5, 13},
      {20, 1, vehicle[0], 14},
      {20 + 300, 1, vehicle[300], 14},
      {392, 2, 340, 15},
      {394, 2, u394, 15},
      {376, -2, 64, 16},
      {378, -2, 200 * 75 / 100, 16},
      {380, -2, -100 * 96 / 100, 16},
      {382, -2, 101 * 36 / 100, 16},
      {384, -2, 1000 * 128 / 100, 16},
      {50, 2, vword(30) & 0xFFFF, 17},  // wheel 0 keeps its angle
      {728, 2, 0xF000, 18},
      {373, 1, 4, 18},
      {1214, 1, 3, 18},
      {1226, 1, 3, 18},
      {1080, -2, static_cast<std::int16_t>((s388 - static_cast<std::uint16_t>(340 + u394)) * 32),
       19},
      {816, -4, x, 19},
      {820, -4, x, 19},
      {832, -4, z, 19},
      {836, -4, z, 19},
      {824, -4, s388 * 32 + h, 19},
      {828, -4, s388 * 32 + h, 19},
      {1217, 1, 1, 20},
      {1240, 1, 255, 20},
      {1216, 1, 6, 20},
      {1208, 1, 255, 20},
      {732, 4, TRAIL_POINTER_BASE + 192 * 2, 21},
      {1193, 1, 64, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "record " << c.offset << " (step " << c.step << ")");
    EXPECT_EQ(read(k, c.offset, c.width), c.value);
  }
  // Wheel 1 draws its angle (step 17): rand() / 8 from the request's source.
  EXPECT_NE(rand, PsRand{99});
  // A racing kart starts with a trail behind it (step 21).
  EXPECT_EQ(k.trail[0].tag, 2);
}

}  // namespace
}  // namespace gw::sim
