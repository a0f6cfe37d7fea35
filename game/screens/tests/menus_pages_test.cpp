// The main menu and the course browser: their rows, hints, arrows and steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "screens/menus.hpp"
#include "services/pad.hpp"
#include "testkit/exe_hud.hpp"

namespace gw::game {
namespace menus_pages_test {
namespace {

// The parse runs on the first call and its result lives until the program ends, so the tests here
// share one set of tables. The dereference relies on the standard executable parsing.
const MenuTables& standard() {
  static const MenuTables t = *menu_tables_from_exe(testkit::standard_exe_file());
  return t;
}

// The previous pad is cleared because a new MenuState starts with 0xFFFF there, every button
// already down, and the first press would then not count as new.
MenuState on_page(MenuPageTag tag, std::uint8_t row = 0, std::uint8_t col = 0) {
  MenuState s;
  s.page = menu_page(tag);
  s.cursor_row = row;
  s.cursor_col = col;
  s.p1_previous_pad = 0;
  return s;
}

// One press of `buttons` on Main (held for one step, then released).
MenuEffects press(MenuState& s, std::uint16_t buttons) {
  // Only the effects of the held step are returned. The second step, with no buttons, clears the
  // remembered pad so that the same button counts as a new press next time.
  MenuEffects out = menus_input(s, standard(), buttons, false, 0);
  menus_input(s, standard(), 0, false, 0);
  return out;
}

TEST(MenuMain, PlayerCountLeftAndRightWithSounds) {
  MenuState s = on_page(MenuPageTag::Main, 3);
  s.player_count = 2;
  EXPECT_EQ(press(s, PAD_LEFT).sounds, (std::vector<MenuSound>{MENU_SOUND_CURSOR}));
  EXPECT_EQ(s.player_count, 1);
  // One player is the lower bound: a further Left changes nothing and stays silent.
  EXPECT_TRUE(press(s, PAD_LEFT).sounds.empty());
  EXPECT_EQ(s.player_count, 1);
  // Left and Right together cancel out. The Right that follows moves the count from 1 to 2, which
  // shows that this press left it at 1.
  EXPECT_TRUE(press(s, PAD_LEFT | PAD_RIGHT).sounds.empty());
  EXPECT_EQ(press(s, PAD_RIGHT).sounds, (std::vector<MenuSound>{MENU_SOUND_CURSOR}));
  EXPECT_EQ(s.player_count, 2);
  // Only on row 3.
  s.cursor_row = 2;
  EXPECT_TRUE(press(s, PAD_LEFT).sounds.empty());
  EXPECT_EQ(s.player_count, 2);
}

TEST(MenuMain, ConfirmOpensEachRowsPageAndBackClosesTheMenus) {
  const std::array<MenuPage, 5> pages = {
      menu_page(MenuPageTag::Gallery), menu_page(MenuPageTag::GameStatus, 0),
      menu_page(MenuPageTag::CourseSelect), menu_page(MenuPageTag::Leagues),
      menu_page(MenuPageTag::Options)};
  // The row number is the index into pages, so the order of that array is the order of the rows on
  // Main.
  for (std::uint8_t row = 0; row < 5; ++row) {
    SCOPED_TRACE(int{row});
    MenuState s = on_page(MenuPageTag::Main, row);
    // Any nonzero count will do; it makes the reset on entering the gallery visible.
    s.gallery_count = 77;
    const MenuEffects out = menus_input(s, standard(), PAD_CROSS, false, 0);
    EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
    EXPECT_EQ(s.page, pages[row]);
    // Marking every button as already held keeps the Cross that opened the page from also acting
    // on the new page.
    EXPECT_EQ(s.p1_previous_pad, 0xFFFF);
    if (row == 0) {
      EXPECT_EQ(s.gallery_count, 0u);
    }
    if (row == 1) {
      EXPECT_EQ(s.cursor_row, 0);
    }
  }
  MenuState s = on_page(MenuPageTag::Main, 2);
  EXPECT_EQ(menus_input(s, standard(), PAD_TRIANGLE, false, 0).sounds,
            (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
  EXPECT_EQ(s.page, menu_page(MenuPageTag::None));
}

// The expected sprites are built with the same helpers as the page uses and compared as one
// vector, so the order counts too: the list, then the confirm hint, then the back hint. Row 3
// joins the player label and the text for two players with a dash.
TEST(MenuMain, FiveRowsWithThePlayerCountAndBothHints) {
  const MenuTables& t = standard();
  MenuState s = on_page(MenuPageTag::Main, 1);
  s.player_count = 2;
  MenuDraw draw;
  menu_main_draw(s, t, draw);
  const std::uint32_t word = menu_line_word(assets::HUD_NEUTRAL, 96);
  const std::vector<MenuRow> rows = {
      {menu_text(t, 0x800B03EC), word},
      {menu_text(t, 0x800B03F8), word},
      {menu_text(t, 0x800B03F0), word},
      {menu_text(t, 0x800B03BC) + " - " + menu_text(t, 0x800B0418), word},
      {menu_text(t, 0x800B0404), word}};
  std::vector<assets::HudSprite> want = menu_list_lines(t, rows, 1, 120, 0);
  for (const auto& part : {menu_prompt_first(t, 256, 210, 0, false),
                           menu_prompt_second(t, 256, 30, 0, false)})
    want.insert(want.end(), part.begin(), part.end());
  EXPECT_EQ(draw.texts, want);
  EXPECT_TRUE(draw.shapes.empty());
}

// The course browser with a race list holding world 0's slot 1 and a music byte per course.
struct Browser {
  std::vector<sim::CourseRow> races;
  sim::ExeText exe;
  std::uint8_t id = 0;
  Browser() {
    // Course ids are indexed by 4 * world + slot, so world 0 slot 1 is entry 1.
    id = standard().course_ids.at(1);
    sim::CourseRow row;
    row.id = id;
    row.name = "DOCK";
    races.push_back(row);
    // Course records are 12 bytes long and start at 0x800ACB34, so this base is byte +3 of record
    // 0 and bytes[12 * id] is the same byte of course id. Filling 256 records gives every possible
    // id the track 5.
    exe.base = 0x800ACB37;
    exe.bytes.assign(12 * 256, 5);
  }
  // The lookup points into this Browser, so it must not outlive it.
  MenuCourseLookup lookup() const { return {races, &exe}; }
  // This calls the page's own input step with the buttons taken as newly pressed. No pad history
  // is involved, so repeated calls need no release between them.
  MenuEffects press(MenuState& s, std::uint16_t buttons) const {
    MenuEffects out;
    menu_course_select_input_in(s, standard(), buttons, lookup(), out);
    return out;
  }
  MenuDraw draw(const MenuState& s) const {
    MenuDraw d;
    menu_course_select_draw_in(s, standard(), lookup(), d);
    return d;
  }
};

// Finds part as an unbroken run inside all. An empty part is refused because a search for nothing
// succeeds everywhere and the check would then prove nothing.
bool holds(const std::vector<assets::HudSprite>& all, const std::vector<assets::HudSprite>& part) {
  return !part.empty() && std::ranges::search(all, part).begin() != all.end();
}

TEST(MenuCourseSelect, AClosedSlotNeitherStartsNorShowsAnOpaqueCross) {
  const Browser b;
  // The test needs a real course in the slot; an empty cell of the world table holds 0xFF.
  ASSERT_LT(b.id, 128);
  const MenuTables& t = standard();
  MenuState s = on_page(MenuPageTag::CourseSelect, 0, 1);
  // Blend 0 gives the semi-transparent hint and 96 the opaque one; nothing else differs between
  // the two.
  const auto cross = [&t](std::uint8_t blend) {
    return assets::hud_text_tinted(t.hud, "x " + menu_text(t, 0x800B0158), 256, 210, 0, 0, 0,
                                   blend, 0xDC8468);
  };
  EXPECT_EQ(b.press(s, PAD_CROSS), MenuEffects{});
  EXPECT_TRUE(holds(b.draw(s).texts, cross(0)));

  // A world takes 32 bytes of the save and a slot 8, with the flags at byte 6 of the slot: 32 * 0
  // + 8 * 1 + 6 = 14.
  s.save_copy.bytes[6 + 8] = 1;  // world 0 slot 1 open
  EXPECT_TRUE(holds(b.draw(s).texts, cross(96)));
  const MenuEffects out = b.press(s, PAD_CROSS);
  EXPECT_EQ(out.sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
  EXPECT_EQ(out.course, "DOCK");

  // Open but not in the race list: no start, a semi-transparent cross.
  Browser none;
  none.races.clear();
  EXPECT_EQ(none.press(s, PAD_CROSS), MenuEffects{});
  EXPECT_TRUE(holds(none.draw(s).texts, cross(0)));
}

TEST(MenuCourseSelect, MusicPreviewOnlyForANonNegativeByte) {
  const MenuTables& t = standard();
  Browser b;
  MenuState s = on_page(MenuPageTag::CourseSelect, 0, 1);
  s.save_copy.bytes[6 + 8] = 1;
  MenuEffects out = b.press(s, PAD_CIRCLE);
  EXPECT_EQ(out.menu_track_request, 1);
  EXPECT_EQ(out.menu_track, 5);

  // Read as a signed byte 0x90 is -112, which means no preview track for this course.
  b.exe.bytes[12 * b.id] = 0x90;
  out = b.press(s, PAD_CIRCLE);
  EXPECT_EQ(out.menu_track_request, 0);
  // The circle hint stays opaque on an open slot.
  EXPECT_TRUE(holds(b.draw(s).texts,
                    assets::hud_text_tinted(t.hud, "o " + menu_text(t, 0x800B0554), 384, 210, 0,
                                            0, 0, 96, 0x2850DC)));
  // On a closed slot the circle does nothing, whatever the music byte says.
  s.save_copy.bytes[6 + 8] = 0;
  EXPECT_EQ(b.press(s, PAD_CIRCLE), MenuEffects{});
}

TEST(MenuCourseSelect, TheWorldRowStopsAtSixUnlessTheEndingsByteSaysOtherwise) {
  for (const auto& [endings, last] : {std::pair<std::uint8_t, int>{0, 6}, {1, 7}, {2, 8}, {3, 8}}) {
    SCOPED_TRACE(int{endings});
    MenuState s = on_page(MenuPageTag::CourseSelect, 0, 0);
    s.save_copy.bytes[sim::SAVE_ENDINGS] = endings;
    // Twelve presses are more than the eight steps to the last possible row, so the cursor ends at
    // its bound and not merely where the presses ran out.
    for (int i = 0; i < 12; ++i) press(s, PAD_DOWN);
    EXPECT_EQ(s.cursor_row, last);
  }
}

TEST(MenuCourseSelect, SlotsMoveWithinZeroToThreeAndBackReturnsToMainRowTwo) {
  const Browser b;
  MenuState s = on_page(MenuPageTag::CourseSelect, 2, 0);
  EXPECT_TRUE(b.press(s, PAD_LEFT).sounds.empty());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(b.press(s, PAD_RIGHT).sounds, (std::vector<MenuSound>{MENU_SOUND_CURSOR}));
  EXPECT_EQ(s.cursor_col, 3);
  EXPECT_TRUE(b.press(s, PAD_RIGHT).sounds.empty());
  // Leaving stores the browser's cursor, world 2 and slot 3, under its page. Main's row 2 is the
  // row that opens the browser.
  EXPECT_EQ(b.press(s, PAD_TRIANGLE).sounds, (std::vector<MenuSound>{MENU_SOUND_CONFIRM}));
  EXPECT_EQ(s.page, menu_page(MenuPageTag::Main));
  EXPECT_EQ(s.cursor_row, 2);
  EXPECT_EQ(s.cursor_memory.at(menu_page(MenuPageTag::CourseSelect)), (MenuCursor{2, 3}));
}

TEST(MenuCourseSelect, ArrowsFollowTheCell) {
  const Browser b;
  struct Case {
    std::uint8_t world, slot;
    std::vector<std::uint32_t> angles;  // in drawing order
  };
  // Angles count 4096 to a turn: 0 is up, 1024 right, 2048 down and 3072 left. An arrow is missing
  // where the cursor cannot go, so world 0 has no up, slot 0 no left, slot 3 no right, and world 6
  // no down while the endings byte is 0.
  for (const Case& c : {Case{0, 0, {1024, 2048}}, Case{0, 3, {3072, 2048}},
                        Case{3, 1, {3072, 1024, 0, 2048}}, Case{6, 2, {3072, 1024, 0}}}) {
    SCOPED_TRACE(::testing::Message() << int{c.world} << "," << int{c.slot});
    const MenuState s = on_page(MenuPageTag::CourseSelect, c.world, c.slot);
    const MenuDraw d = b.draw(s);
    // This has to stop the test on a mismatch, since the loop below indexes shapes by the expected
    // count.
    ASSERT_EQ(d.shapes.size(), c.angles.size());
    const std::int32_t p = menu_arrow_pulse(standard(), 0);
    for (std::size_t i = 0; i < c.angles.size(); ++i) {
      const assets::FlatTri& tri = std::get<assets::FlatTri>(d.shapes[i]);
      EXPECT_EQ(tri.r, 0xFF);
      // Up and down sit on x 256; the sideways arrows flank the course name.
      const std::int32_t y = c.angles[i] == 0 ? 45 : c.angles[i] == 2048 ? 74 : 180;
      // Only the up and down arrows are compared whole. The sideways ones are checked for their
      // red value alone, because their x depends on the width of the name.
      if (c.angles[i] == 0 || c.angles[i] == 2048) {
        EXPECT_EQ(std::get<assets::FlatTri>(menu_arrow(standard(), 256, y, c.angles[i], 0xFF, p, p)),
                  tri);
      }
    }
  }
}

}  // namespace
}  // namespace menus_pages_test
}  // namespace gw::game
