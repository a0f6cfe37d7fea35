#include "testkit/exe_hud.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "assets/hud.hpp"
#include "assets/hud_items.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/game.hpp"
#include "testkit/racers_fixture.hpp"

namespace gw::testkit {
namespace {

// The HUD tables share bytes with the course and racer tables; the whole test game's executable
// must hold all of them.
TEST(ExeHud, TheTestGameCarriesBothHudTables) {
  const auto files = test_game_files();
  const auto exe = std::find_if(files.begin(), files.end(),
                                [](const GameFile& f) { return f.path == "ZQVX_518.26"; });
  ASSERT_NE(exe, files.end());
  EXPECT_GE(exe->bytes.size(), 659400u);
  const auto hud = assets::hud_tables_from_exe(exe->bytes);
  ASSERT_TRUE(hud);
  EXPECT_EQ(hud->msg_b0454, "%i LAPS");
  const auto items = assets::hud_item_tables_from_exe(exe->bytes);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->course_flags[RACE_COURSE_ID] & 2, 2);
  for (const std::uint8_t c : GAME_CHARACTERS) {
    SCOPED_TRACE(static_cast<int>(c));
    for (std::uint32_t offset = 15; offset <= 21; ++offset)
      EXPECT_EQ(assets::hud_racer_row_byte(*items, c, offset), hud_racer_row(c, offset));
    // The character record that starts two bytes into the next row is the racers' own.
    EXPECT_EQ(exe->bytes[assets::hud_file_offset(0x800AC22E + 20u * c)], 1);
  }
}

}  // namespace
}  // namespace gw::testkit
