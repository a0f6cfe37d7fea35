// The menu input step's frame: edge-triggered presses, the shared cursor rows, page changes with
// the cursor memory, the character page's entry, the menus after a race and the small helpers.
#include <gtest/gtest.h>

#include <vector>

#include "screens/menus.hpp"
#include "services/pad.hpp"
#include "testkit/exe_hud.hpp"

namespace gw::game {
namespace menus_input_test {
namespace {

// Parsed once and then shared; step hands these tables to the input code on each call.
const MenuTables& standard() {
  static const MenuTables t = *menu_tables_from_exe(testkit::standard_exe_file());
  return t;
}

// The ids differ from their positions: character 7 and vehicle 107 both stand at index 3. A cursor
// that took the id for the position would therefore be caught.
MenuTables picks_tables() {
  MenuTables t;
  t.characters = {0, 1, 2, 7};
  t.vehicles = {100, 101, 102, 107};
  return t;
}

// The page is set directly, without menus_goto_page, so the cursor memory stays untouched. The
// previous pad is cleared so that a button held in the first step counts as a new press.
MenuState on(MenuPageTag tag, std::uint8_t row = 0) {
  MenuState s;
  s.page = menu_page(tag);
  s.cursor_row = row;
  s.p1_previous_pad = 0;
  return s;
}

// The argument is the set of buttons held in this frame, not the new presses; menus_input finds
// those by comparing with the pad stored in the state.
MenuEffects step(MenuState& s, std::uint16_t held) {
  return menus_input(s, standard(), held, false, 0);
}

TEST(MenusInput, PressesActOnceAndNotAcrossAPageChange) {
  MenuState s = on(MenuPageTag::Main, 1);
  EXPECT_EQ(step(s, PAD_DOWN).sounds, std::vector<MenuSound>{MENU_SOUND_CURSOR});
  EXPECT_EQ(s.cursor_row, 2);
  EXPECT_EQ(s.p1_previous_pad, PAD_DOWN);
  EXPECT_TRUE(step(s, PAD_DOWN).sounds.empty());  // held: no new press
  EXPECT_EQ(s.cursor_row, 2);

  // Down and cross held while the page changes: neither counts on the new page's first frame.
  menus_goto_page(s, menu_page(MenuPageTag::GameMenu), standard());
  // With 0xFFFF as the previous pad each button counts as held already, so down and cross in the
  // next step are no new presses.
  EXPECT_EQ(s.p1_previous_pad, 0xFFFF);
  EXPECT_EQ(step(s, PAD_DOWN | PAD_CROSS), MenuEffects{});
  EXPECT_EQ(s.cursor_row, 0);
  // A frame with the buttons released is needed before down can count again.
  step(s, 0);
  step(s, PAD_DOWN);
  EXPECT_EQ(s.cursor_row, 1);
}

TEST(MenusInput, UpAndDownTogetherAndTheListEnds) {
  MenuState s = on(MenuPageTag::Main, 2);
  // Both directions are handled in one frame: the cursor moves twice, with two sounds, and ends on
  // the row where it began. Row 2 is used because neither move is stopped there by an end of the
  // list.
  EXPECT_EQ(step(s, PAD_UP | PAD_DOWN).sounds,
            (std::vector<MenuSound>{MENU_SOUND_CURSOR, MENU_SOUND_CURSOR}));
  EXPECT_EQ(s.cursor_row, 2);

  // At an end the cursor stays and makes no sound; it does not wrap round. Main has five rows, so
  // row 4 is the last.
  s = on(MenuPageTag::Main, 0);
  EXPECT_TRUE(step(s, PAD_UP).sounds.empty());
  EXPECT_EQ(s.cursor_row, 0);
  s = on(MenuPageTag::Main, 4);
  EXPECT_TRUE(step(s, PAD_DOWN).sounds.empty());
  EXPECT_EQ(s.cursor_row, 4);

  // With one row both ends are the same row, so neither direction has an effect.
  s = on(MenuPageTag::LeaguePoints, 0);  // one row
  EXPECT_EQ(step(s, PAD_UP | PAD_DOWN), MenuEffects{});
  EXPECT_EQ(s.cursor_row, 0);
}

TEST(MenusInput, PagesWithoutAStepGiveTheDefaults) {
  for (const MenuPageTag tag : {MenuPageTag::None, MenuPageTag::Gallery, MenuPageTag::TestDrive}) {
    // Starting on row 1 leaves room to move up, so an unwanted move would show.
    MenuState s = on(tag, 1);
    SCOPED_TRACE(menu_page_text(s.page));
    const MenuEffects got = step(s, PAD_UP | PAD_DOWN | PAD_CROSS);
    EXPECT_EQ(got, MenuEffects{});
    EXPECT_EQ(got.card_action, 2);
    EXPECT_EQ(s.cursor_row, 1);
    // The pad is recorded even on a page that does nothing with it, so buttons held here are not
    // new presses later.
    EXPECT_EQ(s.p1_previous_pad, PAD_UP | PAD_DOWN | PAD_CROSS);
  }
  // The character page moves its own cursors.
  MenuState s = on(MenuPageTag::CharSelect, 1);
  EXPECT_EQ(step(s, PAD_DOWN), MenuEffects{});
  EXPECT_EQ(s.cursor_row, 1);
}

TEST(MenusGotoPage, RemembersAndRestoresTheCursor) {
  const MenuTables t = picks_tables();
  MenuState s = on(MenuPageTag::Main, 3);
  s.cursor_col = 1;
  // Leaving Main stores its cursor (3, 1) under that page. Options has no entry yet and opens at
  // (0, 0); going back finds the stored pair again.
  menus_goto_page(s, menu_page(MenuPageTag::Options), t);
  EXPECT_EQ((MenuCursor{s.cursor_row, s.cursor_col}), (MenuCursor{0, 0}));
  s.cursor_row = 4;
  menus_goto_page(s, menu_page(MenuPageTag::Main), t);
  EXPECT_EQ((MenuCursor{s.cursor_row, s.cursor_col}), (MenuCursor{3, 1}));
  menus_goto_page(s, menu_page(MenuPageTag::Options), t);
  EXPECT_EQ(s.cursor_row, 4);

  struct Case {
    MenuPage page;
    MenuCursor cursor;
  };
  // The loop plants (2, 2) in the memory for the page under test, so the table shows what a page
  // makes of it. Sound and Pause ignore it and open at the top, Confirm and LeagueQuit open on row
  // 1, CourseList keeps just the row, and Standings keeps both. CharSelect uses the picks instead:
  // character 7 is at index 3, vehicle 101 at index 1.
  const Case cases[] = {
      {menu_page(MenuPageTag::Sound), {0, 0}},
      {menu_page(MenuPageTag::Pause), {0, 0}},
      {menu_page(MenuPageTag::Confirm, 1), {1, 0}},
      {menu_page(MenuPageTag::LeagueQuit), {1, 0}},
      {menu_page(MenuPageTag::CourseList), {2, 0}},
      {menu_page(MenuPageTag::CharSelect), {3, 1}},
      {menu_page(MenuPageTag::Standings, 1), {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(menu_page_text(c.page));
    MenuState m = on(MenuPageTag::Main);
    m.p1_character = 7;
    m.p1_vehicle = 101;
    m.cursor_memory[c.page] = {2, 2};
    menus_goto_page(m, c.page, t);
    EXPECT_EQ(m.page, c.page);
    EXPECT_EQ((MenuCursor{m.cursor_row, m.cursor_col}), c.cursor);
  }

  // The course pages open on the selected course, else where they were left.
  MenuState c = on(MenuPageTag::Main);
  c.cursor_memory[menu_page(MenuPageTag::WorldList)] = {5, 0};
  menus_goto_page(c, menu_page(MenuPageTag::WorldList), t);
  EXPECT_EQ(c.cursor_row, 5);
  // From here on a selected slot exists and decides the cursor: the world 4 becomes the row, the
  // course 3 the column.
  c.current_slot = MenuSlot{4, 3};
  menus_goto_page(c, menu_page(MenuPageTag::CourseSelect), t);
  EXPECT_EQ((MenuCursor{c.cursor_row, c.cursor_col}), (MenuCursor{4, 3}));
}

TEST(MenusOpenCharSelect, BothCursorsOnThePicks) {
  const MenuTables t = picks_tables();
  MenuState s = on(MenuPageTag::CourseMenu, 2);
  s.p1_character = 2;
  s.p1_vehicle = 107;
  s.p2_character = 7;
  s.p2_vehicle = 55;  // not in the list: column 0
  // These three values are leftovers of an earlier visit, set so that the resets are visible.
  s.select_state = 9;
  s.select_confirmed = {1, 1};
  s.p2_previous_pad = 0;
  menus_open_char_select(s, 2, t);
  EXPECT_EQ(s.page, menu_page(MenuPageTag::CharSelect));
  EXPECT_EQ(s.select_players, 2);
  EXPECT_EQ(s.select_state, 0);
  EXPECT_EQ(s.select_confirmed, (std::array<std::uint8_t, 2>{0, 0}));
  // Player 1 uses the shared cursor: character 2 is at index 2, vehicle 107 at index 3. Player 2
  // has a cursor of its own.
  EXPECT_EQ((MenuCursor{s.cursor_row, s.cursor_col}), (MenuCursor{2, 3}));
  EXPECT_EQ(s.p2_cursor, (MenuCursor{3, 0}));
  EXPECT_EQ(s.p1_previous_pad, 0xFFFF);
  EXPECT_EQ(s.p2_previous_pad, 0xFFFF);
  EXPECT_EQ(s.flow_stage, 1);
  // Opening the character page also remembers where the cursor stood on the page that was left.
  EXPECT_EQ(s.cursor_memory.at(menu_page(MenuPageTag::CourseMenu)), (MenuCursor{2, 0}));
}

TEST(MenusAfterRace, StandingsInALeagueElseTheCourseMenu) {
  sim::SaveBlock fresh;
  // The time's offset in the save is 32 per world plus 8 per course, so slot (1, 2) selected below
  // reads it at 32 + 16 = 48.
  sim::save_set_u32(fresh, 32 * 1 + 8 * 2, 777);
  MenuState s = on(MenuPageTag::None);
  // The state is filled with values that differ from the expected ones, so that a field the call
  // leaves alone can be told from one it resets.
  s.random_setup = true;
  s.race_menu_second = 1;
  s.setup_kind = 5;
  s.flow_stage = 4;
  s.menu_clock = 900;
  s.current_slot = MenuSlot{1, 2};
  menus_after_race(s, fresh);
  EXPECT_EQ(s.page, menu_page(MenuPageTag::CourseMenu));
  EXPECT_FALSE(s.random_setup);
  EXPECT_EQ(s.race_menu_second, 0);
  EXPECT_EQ(s.setup_kind, 2);
  EXPECT_EQ(s.flow_stage, 0);
  // The menu clock runs on when the course menu opens; the league case below sets it back to 0.
  EXPECT_EQ(s.menu_clock, 900u);
  EXPECT_EQ(s.save_copy, fresh);
  EXPECT_EQ(s.course_time, 777);
  EXPECT_EQ(s.p1_previous_pad, 0xFFFF);

  MenuState league = on(MenuPageTag::None);
  league.league_in_progress = LeagueRecord{};
  league.league_in_progress->started = true;
  league.menu_clock = 900;
  league.course_time = 5;
  menus_after_race(league, fresh);
  EXPECT_EQ(league.page, menu_page(MenuPageTag::Standings, 1));
  EXPECT_EQ(league.menu_clock, 0u);
  EXPECT_EQ(league.course_time, 5);  // no course selected
  EXPECT_EQ(league.flow_stage, 0);

  // A league record alone is not enough: it must be marked as started, otherwise the course menu
  // opens.
  league.league_in_progress->started = false;
  menus_after_race(league, fresh);
  EXPECT_EQ(league.page, menu_page(MenuPageTag::CourseMenu));
}

// The index selects an id from ids, and the cursor then moves forward to the next row with that
// id. It does not go back, so rows passed over are lost to later calls.
TEST(CourseRowNextWithId, WalksTheListToEachId) {
  std::vector<sim::CourseRow> rows(4);
  const std::uint8_t row_ids[] = {5, 9, 5, 2};
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].id = row_ids[i];
  const std::array<std::uint8_t, 6> ids = {5, 2, 9, 9, 9, 9};
  CourseRowCursor cursor{rows};
  EXPECT_EQ(course_row_next_with_id(cursor, 0, ids), &rows[0]);
  // Index 0 stands for id 5 again; the search goes on behind row 0, passes the 9 and stops at row
  // 2.
  EXPECT_EQ(course_row_next_with_id(cursor, 0, ids), &rows[2]);
  EXPECT_EQ(course_row_next_with_id(cursor, 1, ids), &rows[3]);
  EXPECT_EQ(course_row_next_with_id(cursor, 2, ids), nullptr);  // at the end
  EXPECT_EQ(course_row_next_with_id(cursor, 6, ids), nullptr);  // past 5, but at the end

  CourseRowCursor fresh{rows};
  EXPECT_EQ(course_row_next_with_id(fresh, 2, ids), &rows[1]);
  // The rest of the list has no second 9, so the search runs to the end and gives null.
  EXPECT_EQ(course_row_next_with_id(fresh, 2, ids), nullptr);
  // Index 6 lies behind the six ids. While rows are left the id has to be looked up, and that ends
  // the process with this message; at the end of the list, as above, the same index gives null.
  EXPECT_DEATH(
      {
        CourseRowCursor again{rows};
        course_row_next_with_id(again, 6, ids);
      },
      "course index 6");
}

TEST(MenusToggleControllerSetting, LayoutAndVibration) {
  // The key names the player's layout setting, while setting is the entry expected to change: with
  // vibration set, "controller_config_2" leads to "vibration_2".
  struct Case {
    const char* key;
    bool vibration;
    const char* setting;
    std::optional<std::string> before;
    std::string after;
  };
  // A missing layout behaves like A and so turns to B. A missing or unknown vibration value counts
  // as on and turns to false, whereas "off" counts as off just like "false".
  const Case cases[] = {
      {"controller_config", false, "controller_config", "B", "A"},
      {"controller_config", false, "controller_config", "A", "B"},
      {"controller_config", false, "controller_config", std::nullopt, "B"},
      {"controller_config_2", false, "controller_config_2", "B", "A"},
      {"controller_config", true, "vibration", "false", "true"},
      {"controller_config", true, "vibration", "true", "false"},
      {"controller_config", true, "vibration", "maybe", "false"},
      {"controller_config", true, "vibration", std::nullopt, "false"},
      {"controller_config_2", true, "vibration_2", "off", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.key, c.vibration, c.before.value_or("missing")));
    Settings s;
    // A case without a value leaves the entry out altogether, which is not the same as an empty
    // string.
    if (c.before) s.values[c.setting] = *c.before;
    menus_toggle_controller_setting(s, c.key, c.vibration);
    EXPECT_EQ(s.values[c.setting], c.after);
  }
}

}  // namespace
}  // namespace menus_input_test
}  // namespace gw::game
