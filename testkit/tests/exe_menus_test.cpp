/*
 * Checks the menu texts and menu records that the testkit puts into a PS-X executable by reading
 * them back through the asset readers. One test looks at the whole test game's executable, where
 * other tables are written too; the others build small inputs of their own. Texts are looked up
 * either through a pointer slot or directly at their address, and single bytes through the
 * conversion from address to file offset.
 */
#include "testkit/exe_menus.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "assets/hud.hpp"
#include "testkit/exe.hpp"
#include "testkit/game.hpp"

namespace gw::testkit {
namespace {

// The menu texts share slots with the HUD's and with each other; the test game's executable must
// hold them all beside the racers' records.
TEST(ExeMenus, TheTestGameCarriesTheMenuTexts) {
  const auto files = test_game_files();
  const auto exe = std::find_if(files.begin(), files.end(),
                                [](const GameFile& f) { return f.path == "ZQVX_518.26"; });
  ASSERT_NE(exe, files.end());
  // These slots hold pointers, so the reader follows each one to its text; the second list gives
  // the addresses of the texts themselves.
  for (const auto& [slot, text] : MENU_SLOT_TEXTS) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(assets::exe_text_via(exe->bytes, slot), std::string(text));
  }
  for (const auto& [addr, text] : MENU_STORED_TEXT_VALUES) {
    SCOPED_TRACE(addr);
    EXPECT_EQ(assets::exe_text_at(exe->bytes, addr), std::string(text));
  }
  EXPECT_EQ(assets::exe_text_via(exe->bytes, 0x800AB0DC), menu_world_name(7));
  EXPECT_EQ(assets::exe_text_via(exe->bytes, 0x800AB0E4), menu_status_text(2));
  EXPECT_EQ(assets::exe_text_via(exe->bytes, 0x800AB484), std::string(MENU_STANDINGS_LABEL_7));
  EXPECT_EQ(exe->bytes[assets::hud_file_offset(0x800AC118 + 24)], 0x00);  // music level 12:
  EXPECT_EQ(exe->bytes[assets::hud_file_offset(0x800AC118 + 25)], 0x18);  // 6144
}

// The order matters: the test's own texts go in first, and put_menu_texts must then leave them
// alone while still filling untouched slots such as the one for "OK".
TEST(ExeMenus, WrittenSlotsKeepTheirText) {
  ExeBuilder b;
  b.put_pointer_to_text(0x800B014C, "MINE");
  b.put_cstring(0x800B069C, "o");
  put_menu_texts(b);
  const Bytes file = b.build();
  EXPECT_EQ(assets::exe_text_via(file, 0x800B014C), "MINE");
  EXPECT_EQ(assets::exe_text_at(file, 0x800B069C), "o");
  EXPECT_EQ(assets::exe_text_via(file, 0x800B0158), "OK");
}

TEST(ExeMenus, RecordsAsLaidOut) {
  MenuRecords r = menu_records();
  // Changing one value before the build shows that the file follows the records passed in and not
  // fixed defaults.
  r.grid[0] = 0x80;
  const Bytes file = menu_exe_file(r);
  const auto at = [&](std::uint32_t addr) { return file[assets::hud_file_offset(addr)]; };
  EXPECT_EQ(at(0x800AC208), 0x80);
  EXPECT_EQ(at(0x800AC208 + 20), 0xFF);
  EXPECT_EQ(at(0x800AC22E + 20 * 3), 0);       // character 3 cannot be chosen
  EXPECT_EQ(at(0x800AC22E + 20 * 4 + 1), 14);  // character 4 owns vehicle 14
  EXPECT_EQ(at(0x800AC5E7 + 4 * 6), 1);
  EXPECT_EQ(at(0x800ACDB0 + 8 * 5 + 1), 15);
  EXPECT_EQ(at(0x800ACDB0 + 8 * 5 + 3), 95);
  EXPECT_EQ(at(0x800ACDB0 + 8 * 5 + 2), 40);
  EXPECT_GE(file.size(), 659400u);
}

}  // namespace
}  // namespace gw::testkit
