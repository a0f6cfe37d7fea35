// libs/sim/tests/oracle_test.cpp: the title comparison's starting state.
#include "sim/oracle.hpp"

#include <gtest/gtest.h>

#include "sim/water.hpp"

namespace gw::sim {
namespace {

// Seeds kart_round and cam_wobble.value_0 with nonzero values, so a session that was left alone
// can be told from one that was prepared.
SimSession session_on(std::uint8_t course) {
  SimSession s;
  s.world.course.id = course;
  s.kart_round = 3;
  s.cam_wobble.value_0 = 0x7EE;
  return s;
}

TEST(TitleOracle, PreparesOnlyAnOracleTitleRun) {
  const std::vector<std::string> oracle{"gw-game", "--title-oracle"};
  const std::vector<std::string> plain{"gw-game", "--skip-title"};
  struct Case {
    const char* name;
    std::uint8_t course;
    const std::vector<std::string>* args;
  };
  // Each case meets only one of the two conditions: course 30 without the flag, or the flag on
  // course 1. Neither may change the session or the items.
  for (const Case c : {Case{"plain title", 30, &plain}, Case{"oracle race", 1, &oracle}}) {
    SCOPED_TRACE(c.name);
    SimSession s = session_on(c.course);
    items::ItemState items;
    title_oracle_prepare(s, items, *c.args);
    EXPECT_EQ(s.kart_round, 3u);
    EXPECT_EQ(s.cam_wobble.value_0, 0x7EE);
    EXPECT_EQ(items, items::ItemState{});
  }
  SimSession s = session_on(30);
  items::ItemState items;
  title_oracle_prepare(s, items, oracle);
  EXPECT_EQ(s.kart_round, 0u);
  const std::array<std::uint8_t, 28> water{
      0x00, 0x08, 0,    0,    0,    0,    0x80, 0x05, 0xC0, 0x06, 0x80, 0x0C, 0xB4, 0xFE,
      0xD4, 0xFF, 0xA8, 0x00, 0x18, 0xFE, 0x04, 0x00, 0xD4, 0xFF, 0x3C, 0x00, 0xB4, 0xFE};
  // The 28 bytes are fourteen little-endian 16-bit values, signed where needed: 0x00 0x08 is 2048,
  // and 0xB4 0xFE is 0xFEB4, or -332. The two zero values after the first belong to fields that w
  // below leaves at their defaults.
  EXPECT_EQ(title_oracle_water_record(), water);
  WaterState w;
  w.phase_0 = 2048;
  w.phase_2 = 1408;
  w.phase_3 = 1728;
  w.phase_4 = 3200;
  w.value_0 = -332;
  w.target_0 = -44;
  w.value_1 = 168;
  w.target_1 = -488;
  w.value_2 = 4;
  w.target_2 = -44;
  w.value_3 = 60;
  w.target_3 = -332;
  EXPECT_EQ(s.cam_wobble, w);
  items::ItemState expect;
  items::items_new(expect);
  EXPECT_EQ(items, expect);
}

}  // namespace
}  // namespace gw::sim
