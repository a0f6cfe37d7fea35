/*
 * Pins down the values the menus start from and the identity of a page. A page is a tag with a
 * payload, and the payload takes part in the debug text, in equality and in the cursor memory's
 * keys just for tags that use it. The cursor row is stored unsigned but read as signed.
 */
#include <gtest/gtest.h>

#include <string>

#include "screens/menus.hpp"

namespace gw::game {
namespace menus_state_test {
namespace {

TEST(MenuPage, DebugTextNamesThePageAndItsPayload) {
  struct Case {
    MenuPage page;
    std::string text;
  };
  // Main is given payload 7 to show that it is dropped from the text, while Confirm, Standings and
  // GameStatus print theirs.
  const Case cases[] = {
      {menu_page(MenuPageTag::None), "None"},
      {menu_page(MenuPageTag::Presentation), "Presentation"},
      {menu_page(MenuPageTag::Main, 7), "Main"},
      {menu_page(MenuPageTag::Confirm, 1), "Confirm(true)"},
      {menu_page(MenuPageTag::Confirm, 0), "Confirm(false)"},
      {menu_page(MenuPageTag::Standings, 1), "Standings(1)"},
      {menu_page(MenuPageTag::GameStatus, 1), "GameStatus(GameMenu)"},
      {menu_page(MenuPageTag::GameStatus, 0), "GameStatus(Main)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(menu_page_text(c.page), c.text);
  }
}

TEST(MenuPage, OnlyThePagesWithAPayloadCompareIt) {
  EXPECT_EQ(menu_page(MenuPageTag::Main, 0), menu_page(MenuPageTag::Main, 9));
  EXPECT_NE(menu_page(MenuPageTag::Standings, 1), menu_page(MenuPageTag::Standings, 2));
  EXPECT_NE(menu_page(MenuPageTag::Confirm, 0), menu_page(MenuPageTag::Confirm, 1));
  EXPECT_NE(menu_page(MenuPageTag::Main), menu_page(MenuPageTag::CourseSelect));

  MenuState s;
  // Sound has no payload, so the entry stored with 3 is found again with 0. Standings 1 and 2 are
  // separate keys. Lookup and equality must agree on this, or a page would lose its remembered
  // cursor.
  s.cursor_memory[menu_page(MenuPageTag::Sound, 3)] = {1, 2};
  s.cursor_memory[menu_page(MenuPageTag::Standings, 1)] = {3, 0};
  EXPECT_EQ(s.cursor_memory.size(), 2u);
  EXPECT_EQ(s.cursor_memory.at(menu_page(MenuPageTag::Sound, 0)), (MenuCursor{1, 2}));
  EXPECT_FALSE(s.cursor_memory.contains(menu_page(MenuPageTag::Standings, 2)));
}

TEST(MenuState, StartValues) {
  const MenuState s;
  EXPECT_EQ(s.page, menu_page(MenuPageTag::None));
  EXPECT_EQ(s.options_return_page, menu_page(MenuPageTag::Options));
  EXPECT_EQ(s.flow_stage, 2);
  EXPECT_EQ(s.setup_kind, 2);
  EXPECT_EQ(s.select_players, 1);
  // All buttons count as held at the start, so one still down from before does not act as a press.
  EXPECT_EQ(s.p1_previous_pad, 0xFFFF);
  EXPECT_EQ(s.p2_previous_pad, 0xFFFF);
  EXPECT_EQ(s.tick_previous_pad, 0xFFFF);
  EXPECT_EQ(s.p2_character, 1);
  EXPECT_EQ(s.player_flags, (std::array<std::uint8_t, 4>{1, 1, 1, 1}));
  EXPECT_FALSE(s.current_slot.has_value());
  EXPECT_FALSE(s.league_in_progress.has_value());
  EXPECT_EQ(s.sub_view.tag, 0u);
}

TEST(MenuState, CursorRowReadsSigned) {
  MenuState s;
  s.cursor_row = 0xFF;
  EXPECT_EQ(menu_cursor_row(s), -1);
}

}  // namespace
}  // namespace menus_state_test
}  // namespace gw::game
