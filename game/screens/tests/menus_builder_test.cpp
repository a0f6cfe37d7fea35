// The page builder's frame: the dispatch, texts in front of shapes, the row counts and the
// pulsing arrows.
#include <gtest/gtest.h>

#include <set>
#include <variant>
#include <vector>

#include "screens/menus.hpp"
#include "testkit/exe_hud.hpp"

namespace gw::game {
namespace menus_builder_test {
namespace {

using assets::FlatTri;
using assets::HudPrim;
using assets::HudSprite;

// The tables are parsed on the first call and kept in a function-local static, so later calls
// return the same object. The text view test below compares data pointers taken from separate
// calls, which would not match if a call handed out a fresh copy.
const MenuTables& standard() {
  static const MenuTables t = *menu_tables_from_exe(testkit::standard_exe_file());
  return t;
}

// The loop walks the tags by number up to Count and skips the pages that do have a picture;
// whatever is left has to build to an empty list. A page that gains a picture must join the
// skipped ones, or this test fails.
TEST(MenusBuildPage, EveryPageNotYetDrawnIsEmptyAndNoneAlways) {
  for (int tag = 0; tag < static_cast<int>(MenuPageTag::Count); ++tag) {
    MenuState s;
    s.page = menu_page(static_cast<MenuPageTag>(tag));
    if (s.page.tag == MenuPageTag::Main || s.page.tag == MenuPageTag::CourseSelect) continue;
    if (s.page.tag == MenuPageTag::Options || s.page.tag == MenuPageTag::Sound ||
        s.page.tag == MenuPageTag::Pause || s.page.tag == MenuPageTag::Confirm)
      continue;
    if (s.page.tag == MenuPageTag::MemoryCard || s.page.tag == MenuPageTag::GameStatus) continue;
    if (s.page.tag == MenuPageTag::Controllers || s.page.tag == MenuPageTag::PortSettings ||
        s.page.tag == MenuPageTag::AdjustScreen)
      continue;
    // The league pages: leaguepages_test.
    if (s.page.tag == MenuPageTag::Leagues || s.page.tag == MenuPageTag::LeagueMenu ||
        s.page.tag == MenuPageTag::LeaguePoints || s.page.tag == MenuPageTag::LeagueQuit ||
        s.page.tag == MenuPageTag::Presentation)
      continue;
    // The comparison relies on the enum's order: a tag placed between CourseMenu and CharSelect is
    // skipped here without being named.
    if ((s.page.tag >= MenuPageTag::CourseMenu && s.page.tag <= MenuPageTag::CharSelect) ||
        s.page.tag == MenuPageTag::Secrets)
      continue;
    // GALLERY and TEST DRIVE: gallery_test.
    if (s.page.tag == MenuPageTag::Gallery || s.page.tag == MenuPageTag::TestDrive) continue;
    SCOPED_TRACE(menu_page_text(s.page));
    EXPECT_TRUE(menus_build_page(s, standard()).empty());
  }
  EXPECT_TRUE(menus_build_page(MenuState{}).empty());  // None asks for no tables
}

TEST(MenuDrawAssemble, TextsInTheirOrderBeforeTheShapes) {
  MenuDraw draw;
  // The shape is added first, yet it has to come out behind the texts that are added later.
  draw.shapes.push_back(FlatTri{{{{1, 1}, {2, 2}, {3, 3}}}, 255, 0, 0});
  EXPECT_EQ(menu_draw_assemble(draw), draw.shapes);  // no texts: the shapes alone

  // The x values 5 and 6 tell the two texts apart, so swapped texts would show.
  draw.texts = {HudSprite{.x = 5}, HudSprite{.x = 6}};
  draw.shapes.push_back(assets::DimRect{0, 0, 10, 10});
  const std::vector<HudPrim> got = menu_draw_assemble(draw);
  // An ASSERT, because the lines below index four elements.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], HudPrim(HudSprite{.x = 5}));
  EXPECT_EQ(got[1], HudPrim(HudSprite{.x = 6}));
  EXPECT_EQ(got[2], draw.shapes[0]);
  EXPECT_EQ(got[3], draw.shapes[1]);
}

// The choice list as a page hands it to the overlay: rows 16 apart around 120, the cursor row
// pulsing grey; with no texts at all every row is still there, zero wide.
TEST(MenuDrawAssemble, AListOfFiveRowsAndItsPulse) {
  std::vector<MenuRow> rows;
  for (const char* text : {"A", "B", "C", "D", "E"}) menu_row_push(rows, {text});
  struct Case {
    std::uint32_t counter;
    std::uint8_t grey;
  };
  // The counts give a middle grey of 223, then 32 above it and 32 below it.
  for (const Case c : {Case{0, 223}, Case{8, 255}, Case{24, 191}}) {
    SCOPED_TRACE(c.counter);
    MenuDraw draw;
    draw.texts = menu_list_lines(standard(), rows, 2, 120, c.counter);
    std::vector<HudPrim> want;
    // Two rows of 16 lie above the centre, so the first row is at 120 - 2 * 16 = 88.
    const std::int32_t ys[] = {88, 104, 120, 136, 152};
    for (std::size_t i = 0; i < 5; ++i) {
      const bool cursor = i == 2;
      // The expected sprites come straight from the text function, row by row. Multiplying by
      // 0x010101 copies the grey into three bytes, so 223 (0xDF) becomes 0xDFDFDF, while the rows
      // without the cursor keep a fixed 0x808080.
      assets::hud_push_sprites(
          want, assets::hud_text_tinted(standard().hud, rows[i].text, 256, ys[i], 0, cursor ? 0 : 2,
                                        cursor ? 0 : 1, 0x60,
                                        cursor ? c.grey * 0x010101u : 0x808080u));
    }
    // Without this check two empty lists would compare equal and the test would prove nothing.
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(menu_draw_assemble(draw), want);
  }

  // The texts are cleared in a copy, because the shared tables serve the other tests too. The
  // lookup then finds nothing and the rows get empty strings.
  MenuTables no_texts = standard();
  no_texts.texts.clear();
  std::vector<MenuRow> empty_rows(5, MenuRow{std::string(menu_text_ref(no_texts, 0x800B014C))});
  MenuDraw draw;
  draw.texts = menu_list_lines(no_texts, empty_rows, 0, 120, 0);
  draw.shapes.push_back(menu_arrow(no_texts, 256, 40, 0, 0x0000FF, 4, 4));
  const std::vector<HudPrim> got = menu_draw_assemble(draw);
  EXPECT_TRUE(std::holds_alternative<FlatTri>(got.back()));
  // The bound i + 1 leaves out the arrow at the end. std::get throws if one of the elements before
  // it is not a sprite.
  for (std::size_t i = 0; i + 1 < got.size(); ++i)
    EXPECT_EQ(std::get<HudSprite>(got[i]).w, 0) << i;
}

TEST(MenuTextRef, ViewOfTheStoredTextOrEmpty) {
  const std::string_view select = menu_text_ref(standard(), 0x800B014C);
  EXPECT_EQ(select, menu_text(standard(), 0x800B014C));
  // Equal addresses show that the view points into the table and is no copy, so it must not
  // outlive the stored text.
  EXPECT_EQ(select.data(), standard().texts.at(0x800B014C).data());
  // An address without a text gives an empty view and no failure.
  EXPECT_TRUE(menu_text_ref(standard(), 0x12345678).empty());
}

TEST(MenuArrow, PulseSizeOverSixteenCounts) {
  struct Case {
    std::uint32_t counter;
    std::int32_t size;
  };
  // The size swings by 2 around 4: up to 6 at count 4, back to 4 at 8, down to 2 at 12. Count 20
  // is 4 + 16 and repeats the 6.
  for (const Case c : {Case{4, 6}, Case{20, 6}, Case{12, 2}, Case{0, 4}, Case{8, 4}}) {
    SCOPED_TRACE(c.counter);
    EXPECT_EQ(menu_arrow_pulse(standard(), c.counter), c.size);
  }
}

// A quarter turn is 1024 units, so 3072 points left. The tip comes first and the other corners
// follow clockwise on the screen; the comparison depends on that order. The widening of x is
// applied after the turn: the arrow pointing right reaches 9 to each side in x, the one pointing
// up reaches 6 in y.
TEST(MenuArrow, CornersPointAlongTheAngle) {
  struct Case {
    std::uint32_t angle;
    std::array<assets::HudPoint, 3> points;
  };
  // Length and half width 6 at (256, 120): x offsets 6 * 16384 / 10240 = 9, y offsets 6.
  const Case cases[] = {
      {0, {{{256, 114}, {265, 126}, {247, 126}}}},     // up
      {1024, {{{265, 120}, {247, 126}, {247, 114}}}},  // right
      {3072, {{{247, 120}, {265, 114}, {265, 126}}}},  // left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    const HudPrim got = menu_arrow(standard(), 256, 120, c.angle, 0x0000FF, 6, 6);
    // The low byte of 0x0000FF ends up as the first of the triangle's three colour values.
    EXPECT_EQ(got, HudPrim(FlatTri{c.points, 0xFF, 0, 0}));
  }
}

TEST(MenusRowCount, PerPage) {
  const MenuTables& t = standard();
  struct Case {
    MenuPageTag tag;
    std::uint8_t rows;
  };
  const Case cases[] = {
      {MenuPageTag::None, 1},         {MenuPageTag::Main, 5},          {MenuPageTag::CourseSelect, 7},
      {MenuPageTag::WorldList, 7},    {MenuPageTag::Options, 5},       {MenuPageTag::Sound, 2},
      {MenuPageTag::Controllers, 2},  {MenuPageTag::PortSettings, 14}, {MenuPageTag::CourseMenu, 5},
      {MenuPageTag::GameMenu, 4},     {MenuPageTag::CourseList, 4},    {MenuPageTag::Pause, 4},
      {MenuPageTag::Confirm, 2},      {MenuPageTag::Leagues, 4},       {MenuPageTag::Standings, 1},
      {MenuPageTag::LeagueMenu, 3},   {MenuPageTag::LeaguePoints, 1},  {MenuPageTag::LeagueQuit, 2},
      {MenuPageTag::Secrets, 4},      {MenuPageTag::GameStatus, 7},    {MenuPageTag::Gallery, 1},
      {MenuPageTag::Presentation, 1},
  };
  for (const Case& c : cases) {
    MenuState s;
    s.page = menu_page(c.tag);
    SCOPED_TRACE(menu_page_text(s.page));
    // The last two arguments are the tool run flag and the stored save's byte; false and 0 leave
    // the counts without extra rows.
    EXPECT_EQ(menus_row_count_in(s, t, false, 0), c.rows);
  }
  MenuState s;
  s.page = menu_page(MenuPageTag::CharSelect);
  // The character page has no fixed count; its rows follow the table's list of characters.
  EXPECT_EQ(menus_row_count_in(s, t, false, 0), t.characters.size());

  // Byte 297 of the menus' copy adds course-select rows; the stored save's adds an OPTIONS row
  // except in a tool run.
  s.page = menu_page(MenuPageTag::CourseSelect);
  // The page starts from 7 rows: the value 1 adds one row, the value 3 adds two.
  s.save_copy.bytes[297] = 1;
  EXPECT_EQ(menus_row_count_in(s, t, false, 0), 8);
  s.save_copy.bytes[297] = 3;
  EXPECT_EQ(menus_row_count_in(s, t, false, 0), 9);
  s.page = menu_page(MenuPageTag::Options);
  EXPECT_EQ(menus_row_count_in(s, t, false, 0), 5);  // the copy's byte does not count here
  // The value 4 in the stored byte adds the sixth row, and the tool run flag in the next check
  // takes it away again.
  EXPECT_EQ(menus_row_count_in(s, t, false, 4), 6);
  EXPECT_EQ(menus_row_count_in(s, t, true, 4), 5);

  s.page = menu_page(MenuPageTag::CourseMenu);
  // The course within the world stays 0, so the differences come from the world alone; world 3 has
  // the same 5 rows as a state without a chosen slot.
  for (const auto& [world, rows] : {std::pair{7u, 7}, std::pair{8u, 4}, std::pair{3u, 5}}) {
    s.current_slot = MenuSlot{world, 0};
    EXPECT_EQ(menus_row_count_in(s, t, false, 0), rows) << world;
  }
}

}  // namespace
}  // namespace menus_builder_test
}  // namespace gw::game
