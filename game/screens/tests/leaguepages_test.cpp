// The league pages: LEAGUES, LEAGUE MENU, LEAGUE POINTS, LEAGUE QUIT, STANDINGS and
// PRESENTATION, drawn from the test executable's tables and stepped with recording services.
#include "screens/leaguepages.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hud/hud.hpp"
#include "services/pad.hpp"
#include "sim/exe.hpp"
#include "sim/tables.hpp"
#include "testkit/exe_hud.hpp"

namespace gw::game {
namespace leaguepages_test {
namespace {

using Sprites = std::vector<assets::HudSprite>;

// Parsed on the first call and kept for the whole run. The tests and the expected draws they build
// share this one set of tables, so a mismatch points at the page and not at two different parses.
const MenuTables& standard() {
  static const MenuTables t = *menu_tables_from_exe(testkit::standard_exe_file());
  return t;
}

// The Recorder's default save tables and its `exe` service both read this one parsed copy, so the
// returned reference must stay good for the whole run.
const sim::ExeText& standard_exe() {
  static const sim::ExeText exe = *sim::exe_text_from_psx(testkit::standard_exe_file());
  return exe;
}

// Services that record every step in `log` and answer from their fields.
struct Recorder {
  std::vector<sim::CourseRow> rows;
  // Built from the same executable text that the `exe` service hands out, so a league made by a
  // test from these tables matches one made by the page.
  sim::SaveTables tables = sim::save_course_tables(standard_exe());
  std::uint32_t seed = 0x1235;
  std::uint8_t best = 0;                   // the stored save's byte 289 + 2L
  std::optional<sim::SlotRef> end_slot;    // where the end course lies
  bool end_open = false;                   // its open bit before the presentation ends
  std::vector<std::string> log;
  // Each entry is a copy taken at the moment of the write. A step that wrote the record first and
  // changed it afterwards would leave an old copy here and fail the comparison.
  std::vector<LeagueRecord> leagues_written;

  // Id 1 stands twice, so a lookup has to take the first match, "SECOND". Ids 5, 8 and 9 have no
  // row, so a league moving on to one of those courses finds no name to relaunch into.
  Recorder() {
    for (const auto& [id, name] : {std::pair<std::uint8_t, const char*>{0, "FIRST"},
                                   {1, "SECOND"},
                                   {4, "THIRD"},
                                   {26, "FINALE"},
                                   {27, "STUNT FINALE"},
                                   {1, "SECOND AGAIN"}}) {
      sim::CourseRow row;
      row.id = id;
      row.name = name;
      rows.push_back(row);
    }
  }

  // The services hold a pointer to this Recorder, so it must outlive them and stay where it is.
  // Reading the rows or the executable leaves no log entry; the other services log each call, and
  // the tests compare the order of those entries as well as their text.
  LeagueServices services() {
    LeagueServices s;
    // The span is a view of `rows`. A test that removes rows does so before the page function
    // runs, as changing the vector during a call could leave the view dangling.
    s.races = [this] { return std::span<const sim::CourseRow>(rows); };
    s.exe = []() -> const sim::ExeText& { return standard_exe(); };
    s.course_data = [this] {
      log.push_back("course data");
      return tables;
    };
    s.seed = [this] {
      log.push_back("seed");
      // The seed goes out by value, so the page's draws do not move `seed` and a test can replay
      // them from the same start.
      return seed;
    };
    s.set_count = [this](std::uint32_t league, std::uint8_t n) {
      log.push_back(fmt::format("count {} {}", league, n));
    };
    s.league_best = [this](std::uint32_t league) {
      log.push_back(fmt::format("best {}", league));
      return best;
    };
    s.find_course = [this](std::uint32_t id) {
      log.push_back(fmt::format("find {}", id));
      return end_slot;
    };
    // The answer is the state of the open bit after the call. With `open` false the call just
    // reports: a closed course stays closed and an open one stays open. With `open` true the
    // answer is true whatever `end_open` held.
    s.open_slot = [this](bool open, std::uint32_t world, std::uint32_t slot) {
      log.push_back(fmt::format("open {} {} {}", open, world, slot));
      return end_open || open;
    };
    s.write_save = [this] { log.push_back("write save"); };
    s.refresh_save = [this] { log.push_back("refresh save"); };
    s.write_league = [this](const LeagueRecord& r) {
      log.push_back("write league");
      leagues_written.push_back(r);
    };
    s.remove_league = [this] { log.push_back("remove league"); };
    return s;
  }
};

// The previous pad starts at 0, as if no button had been held. A page change sets it to 0xFFFF, so
// a test can tell from this field that a change took place.
MenuState on_page(MenuPage page, std::uint8_t row = 0) {
  MenuState s;
  s.page = page;
  s.cursor_row = row;
  s.p1_previous_pad = 0;
  return s;
}

// A one-player league of league 0 in its third race with distinct points.
LeagueRecord league_under_way() {
  LeagueRecord r;
  // The first number of each pair is the racer's character. It picks the portrait on LEAGUE POINTS
  // and the winner's name on PRESENTATION: racer 1 has character 5, which gives "TITLE 5".
  r.karts = {{{3, 13}, {5, 15}, {6, 16}, {8, 18}, {9, 19}, {10, 20}}};
  r.courses = {0, 1, 4, 5, 8, 9};
  // The values all differ, so sorting by points gives one order with no ties: racers 1, 4, 0, 3,
  // 5, 2. Tests that need a tie set their own points.
  r.points = {12, 30, 0, 7, 21, 4};
  // One row for each racer, by slot and not by place: four results, then a fifth number from 10 to
  // 15 that differs for each racer, so a cell drawn in the wrong column shows up.
  r.last = {{{1, 2, 3, 4, 10}, {5, 6, 7, 8, 11}, {9, 1, 2, 3, 12},
             {4, 5, 6, 7, 13}, {8, 9, 1, 2, 14}, {3, 4, 5, 6, 15}}};
  // Indexed by place and holding racers: racer 1 came first, racer 4 second, racer 0 third.
  // Swapping the two meanings would put most columns under the wrong racer.
  r.finish = {1, 4, 0, 3, 5, 2};
  r.started = true;
  r.league = 0;
  // Races count from 0, so 2 is the third race and its course is courses[2], which is 4.
  r.race = 2;
  r.players = 1;
  return r;
}

// Expected text goes through the engine's own text layout, so the tests settle which text stands
// where and in which palette, not how the letters are placed.
Sprites text_at(std::string_view text, std::int32_t x, std::int32_t y, std::uint8_t align,
                std::uint8_t font, std::uint8_t palette, std::uint8_t blend = 0x60) {
  return assets::hud_text(standard().hud, text, x, y, align, font, palette, blend);
}

// True when `part` (non-empty) appears as one run in `all`.
bool has_run(const Sprites& all, const Sprites& part) {
  // An empty run is found at the start of any non-empty list, so without this check a text that
  // lays out to nothing would make a positive test pass for no reason.
  EXPECT_FALSE(part.empty());
  return std::search(all.begin(), all.end(), part.begin(), part.end()) != all.end();
}

// PRESENTATION puts its text among the shapes as primitives, so expected sprites must be turned
// into primitives before the two can be compared.
std::vector<assets::HudPrim> prims_of(const Sprites& sprites) {
  std::vector<assets::HudPrim> out;
  assets::hud_push_sprites(out, sprites);
  return out;
}

// The parts keep their order, and the tests compare whole lists, so a page that draws the right
// texts in another order fails.
Sprites concat(std::initializer_list<Sprites> parts) {
  Sprites out;
  for (const Sprites& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- LEAGUES -------------------------------------------------------------------------------

TEST(LeaguesPage, RaceCountStepsWithinOneToTenAndSavesAtOnce) {
  struct Case {
    const char* name;
    std::uint8_t row;
    std::uint8_t flags;
    std::uint8_t count;
    std::uint16_t pressed;
    std::uint8_t want_count;
  };
  // The count moves only on a league that is open and won (flags 3) and not on row 2. Left and
  // right together cancel out. The result is held within 1 to 10 after the step, so a stored 40
  // with left gives 10 and not 39.
  const Case cases[] = {
      {"1 left stays 1", 0, 3, 1, PAD_LEFT, 1},
      {"10 right stays 10", 1, 3, 10, PAD_RIGHT, 10},
      {"9 right gives 10", 0, 3, 9, PAD_RIGHT, 10},
      {"5 left gives 4", 3, 3, 5, PAD_LEFT, 4},
      {"left and right together", 0, 3, 5, PAD_LEFT | PAD_RIGHT, 5},
      {"league 2 has no count", 2, 3, 5, PAD_RIGHT, 5},
      {"not yet won", 0, 1, 5, PAD_RIGHT, 5},
      {"a count above 10 comes back to 10", 0, 3, 40, PAD_LEFT, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    MenuState s = on_page(menu_page(MenuPageTag::Leagues), c.row);
    // Each league has two bytes from 288 on, the flags first, while the race counts lie one byte
    // apart from 504. For row 3 the flags are at 294 and the count at 507.
    sim::save_set_u8(s.save_copy, 288 + 2 * c.row, c.flags);
    sim::save_set_u8(s.save_copy, 504 + c.row, c.count);
    MenuEffects out;
    menu_leagues_input_in(s, standard(), c.pressed, rec.services(), out);
    EXPECT_EQ(sim::save_u8(s.save_copy, 504 + c.row), c.want_count);
    // A press that leaves the count as it was must be silent and must not write. Otherwise holding
    // a direction at the end of the range would rewrite the save file again and again.
    if (c.want_count == c.count) {
      EXPECT_TRUE(out.sounds.empty());
      EXPECT_TRUE(rec.log.empty());
    } else {
      EXPECT_EQ(out.sounds, std::vector<MenuSound>{MENU_SOUND_CURSOR});
      // The count has to reach the stored save before the file is written. In the other order the
      // file would keep the old count until some later write.
      EXPECT_EQ(rec.log, (std::vector<std::string>{
                             fmt::format("count {} {}", c.row, c.want_count), "write save"}));
    }
    EXPECT_EQ(s.page, menu_page(MenuPageTag::Leagues));
  }
}

TEST(LeaguesPage, ConfirmOnAnOpenLeagueStartsItAndRelaunchesIntoItsFirstCourse) {
  for (const std::uint8_t league : {0, 3}) {
    SCOPED_TRACE(int{league});
    Recorder rec;
    MenuState s = on_page(menu_page(MenuPageTag::Leagues), league);
    s.player_count = 2;
    // An unfinished league with a tie list is already in place. The comparison with a newly made
    // record shows that starting a league replaces the old one whole and carries nothing over.
    LeagueRecord old = league_under_way();
    old.tie = {0, 1};
    s.league_in_progress = old;
    sim::save_set_u8(s.save_copy, 288 + 2 * league, 1);
    MenuEffects out;
    menu_leagues_input_in(s, standard(), PAD_CROSS, rec.services(), out);

    // The expected record comes from the same `league_new` call with the same starting seed, so
    // its courses match only if the page starts from the seed service and draws in the same way.
    std::uint32_t seed = rec.seed;
    LeagueRecord want = league_new(league, rec.tables, [&seed] { return menus_rand(seed); });
    want.players = 2;
    EXPECT_EQ(s.league_in_progress, want);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"course data", "seed", "write league"}));
    // The written record already has its two players, so the player count must be set before the
    // write and not after it.
    EXPECT_EQ(rec.leagues_written, std::vector<LeagueRecord>{want});
    EXPECT_EQ(out.sounds, std::vector<MenuSound>{MENU_SOUND_CONFIRM});
    EXPECT_EQ(out.league, 1);
    // The first course comes out of `league_new`, so it is looked up here and not fixed in the
    // test. It may have no row, and then the page must name no course.
    const auto row = std::ranges::find(rec.rows, want.courses[0], &sim::CourseRow::id);
    EXPECT_EQ(out.course, row == rec.rows.end() ? std::nullopt
                                                : std::optional<std::string>(row->name));
  }
}

TEST(LeaguesPage, WithoutACourseRowTheLeagueIsWrittenButNoRelaunchNamed) {
  Recorder rec;
  // With no rows the course lookup must fail. The league is still created and written, and the
  // league flag is still set; just the course name stays out.
  rec.rows.clear();
  MenuState s = on_page(menu_page(MenuPageTag::Leagues), 1);
  sim::save_set_u8(s.save_copy, 288 + 2, 1);
  MenuEffects out;
  menu_leagues_input_in(s, standard(), PAD_CROSS, rec.services(), out);
  ASSERT_TRUE(s.league_in_progress);
  EXPECT_EQ(s.league_in_progress->league, 1);
  EXPECT_EQ(s.league_in_progress->players, 1);
  EXPECT_EQ(rec.leagues_written.size(), 1u);
  EXPECT_EQ(out.course, std::nullopt);
  EXPECT_EQ(out.league, 1);
}

// A fresh save copy has no flags set, so row 2 is a locked league and confirm must leave no trace
// at all. With back and confirm pressed together, back wins.
TEST(LeaguesPage, LockedLeagueIgnoresConfirmAndBackGoesToMainOnTheLeaguesRow) {
  Recorder rec;
  MenuState s = on_page(menu_page(MenuPageTag::Leagues), 2);
  MenuEffects out;
  menu_leagues_input_in(s, standard(), PAD_CROSS, rec.services(), out);
  EXPECT_EQ(out, MenuEffects{});
  EXPECT_FALSE(s.league_in_progress);
  EXPECT_TRUE(rec.log.empty());

  menu_leagues_input_in(s, standard(), PAD_TRIANGLE | PAD_CROSS, rec.services(), out);
  EXPECT_EQ(out.sounds, std::vector<MenuSound>{MENU_SOUND_CONFIRM});
  EXPECT_EQ(s.page, menu_page(MenuPageTag::Main));
  EXPECT_EQ(s.cursor_row, 3);
  // The row that was left is kept under the page's own key, apart from the row the cursor now has
  // on the main page.
  EXPECT_EQ(s.cursor_memory[menu_page(MenuPageTag::Leagues)].row, 2);
  EXPECT_TRUE(rec.log.empty());
}

TEST(LeaguesPage, DrawsTheFourLeaguesAndBothPrompts) {
  const MenuTables& t = standard();
  MenuState s = on_page(menu_page(MenuPageTag::Leagues), 1);
  s.menu_clock = 8;
  // League 0 is the one won league here, with a count of 1, so the expected rows take in a league
  // with its count as well as leagues that are still locked.
  sim::save_set_u8(s.save_copy, 288, 3);
  sim::save_set_u8(s.save_copy, 504, 1);
  MenuDraw draw;
  menu_leagues_draw(s, t, draw);
  std::vector<MenuRow> rows;
  menu_league_items(rows, s.save_copy, t, MENU_LEAGUE_NAME_KEYS, 0, 4);
  EXPECT_EQ(draw.texts, concat({menu_list_lines(t, rows, 1, 120, 8),
                                menu_prompt_first(t, 256, 210, 0, false),
                                menu_prompt_second(t, 256, 30, 0, false)}));
  // The page builder must reach this same draw function for the page tag. Without this check the
  // page could be right on its own and still be missing from the menus.
  EXPECT_EQ(menus_build_page(s, t), menu_draw_assemble(draw));
}

// ---- LEAGUE MENU, LEAGUE POINTS, LEAGUE QUIT ----------------------------------------------

TEST(LeagueMenuPage, RaceRowNamesTheNextRaceOrTheTieBreak) {
  struct Case {
    const char* name;
    std::optional<LeagueRecord> league;
    std::string want;
  };
  // TIE BREAK needs both race 6 and at least two tied racers. Each of the next two records breaks
  // one of these conditions and falls back to the race number plus one: one tied racer gives "RACE
  // 7", and race 5 gives "RACE 6".
  LeagueRecord tie_two = league_under_way();
  tie_two.race = 6;
  tie_two.tie = {0, 4};
  LeagueRecord tie_one = tie_two;
  tie_one.tie = {0};
  LeagueRecord tie_at_five = tie_two;
  tie_at_five.race = 5;
  LeagueRecord stunt = league_under_way();
  stunt.league = 2;
  const Case cases[] = {
      {"no league", std::nullopt, "RACE 1"},
      {"third race", league_under_way(), "RACE 3"},
      {"tie-break", tie_two, "TIE BREAK"},
      {"one tied racer", tie_one, "RACE 7"},
      {"tie list before the sixth race", tie_at_five, "RACE 6"},
      {"league 2 counts rounds", stunt, "ROUND 3"},
  };
  const MenuTables& t = standard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MenuState s = on_page(menu_page(MenuPageTag::LeagueMenu), 2);
    s.league_in_progress = c.league;
    s.current_slot = MenuSlot{0, 1};
    s.course_time = 18000 + 300 * 7 + 3 * 42;
    MenuDraw draw;
    menu_league_menu_draw(s, t, draw);
    // A line word carries the blend value 0x60 in its top byte and the colour below it, so the
    // neutral rows and the red quit row differ in their lower three bytes alone.
    const std::uint32_t grey = menu_line_word(assets::HUD_NEUTRAL, 0x60);
    const std::vector<MenuRow> rows = {{c.want, grey},
                                       {menu_text(t, 0x800B0310), grey},
                                       {menu_text(t, 0x800B02F0), 0x601F1FFF}};
    EXPECT_EQ(draw.texts,
              concat({text_at(t.course_names[1], 480, 30, 8, 0, 4),
                      text_at(menu_time_text(t, s.course_time, MENU_TIME_LABEL), 480, 210, 8, 0, 4),
                      menu_prompt_first(t, 32, 210, 2, false),
                      menu_list_lines(t, rows, 2, 120, 0)}));
    EXPECT_TRUE(draw.shapes.empty());
  }
}

TEST(LeagueMenuPage, ConfirmStartsTheRaceOpensPointsOrQuitAndBackDoesNothing) {
  const MenuTables& t = standard();
  MenuState s = on_page(menu_page(MenuPageTag::LeagueMenu), 0);
  MenuEffects out;
  menu_league_menu_input(s, t, PAD_CROSS, out);
  EXPECT_EQ(out.sounds, std::vector<MenuSound>{MENU_SOUND_CONFIRM});
  // The race row closes the menus: no page is left open and the flow moves to stage 4. Rows 1 and
  // 2 open another page instead.
  EXPECT_EQ(s.page, menu_page(MenuPageTag::None));
  EXPECT_EQ(s.flow_stage, 4);

  s = on_page(menu_page(MenuPageTag::LeagueMenu), 1);
  // `out` still holds the sound of the first press, and sounds add up, so the following steps
  // check the page and not the effects.
  menu_league_menu_input(s, t, PAD_CROSS, out);
  EXPECT_EQ(s.page, menu_page(MenuPageTag::LeaguePoints));
  EXPECT_EQ(s.flow_stage, 2);

  s = on_page(menu_page(MenuPageTag::LeagueMenu), 2);
  menu_league_menu_input(s, t, PAD_CROSS, out);
  EXPECT_EQ(s.page, menu_page(MenuPageTag::LeagueQuit));
  EXPECT_EQ(s.cursor_row, 1);  // the quit question opens on "no"

  s = on_page(menu_page(MenuPageTag::LeagueMenu), 1);
  // A new effects object is needed here, because `out` is no longer empty. Back does nothing on
  // this page; the way out of a league is through the quit question.
  MenuEffects none;
  menu_league_menu_input(s, t, PAD_TRIANGLE, none);
  EXPECT_EQ(none, MenuEffects{});
  EXPECT_EQ(s.page, menu_page(MenuPageTag::LeagueMenu));
}

TEST(LeaguePointsPage, ColumnsOfTheLeadersWithPortraitsAndPoints) {
  const MenuTables& t = standard();
  for (const std::uint8_t players : {1, 2}) {
    SCOPED_TRACE(int{players});
    MenuState s = on_page(menu_page(MenuPageTag::LeaguePoints));
    LeagueRecord league = league_under_way();
    league.players = players;
    // Racers 2 and 5 tie at 0, and equal points keep slot order, so 2 stands before 5.
    league.points = {12, 30, 0, 7, 21, 0};
    s.league_in_progress = league;
    s.menu_clock = 20;  // tags off
    MenuDraw draw;
    menu_league_points_draw(s, t, draw);
    // Racers by points: 1 (30), 4 (21), 0 (12), 3 (7), 2 (0), 5 (0); two players show the
    // first three of them.
    const std::vector<std::size_t> order = players == 2 ? std::vector<std::size_t>{1, 4, 0}
                                                        : std::vector<std::size_t>{1, 4, 0, 3, 2, 5};
    // Columns are 64 apart and centred on 256. Six of them run from 96 to 416, and three of them
    // stand at 192, 256 and 320.
    const std::int32_t x0 = players == 2 ? 192 : 96;
    Sprites want = concat({text_at("", 480, 30, 8, 0, 4),
                           text_at(menu_time_text(t, 0, MENU_TIME_LABEL), 480, 210, 8, 0, 4),
                           menu_prompt_second(t, 32, 30, 2, false)});
    std::vector<std::uint8_t> characters;
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::uint8_t p = league.points[order[k]];
      characters.push_back(league.karts[order[k]][0]);
      // Zero points take palette 7, even for a leader, as that test comes first. After it the
      // leader takes 5 and the others 6. Points have no leading zero here, unlike in the second
      // STANDINGS view.
      const Sprites points = text_at(std::to_string(p), static_cast<std::int32_t>(x0 + 64 * k),
                                     121, 1, 1, p == 0 ? 7 : k == 0 ? 5 : 6);
      want.insert(want.end(), points.begin(), points.end());
    }
    EXPECT_EQ(draw.texts, want);
    EXPECT_EQ(draw.shapes, hud_item_icons(t.item_hud, x0, 120, characters, 20));
  }
}

TEST(LeaguePointsPage, HumanTagsBlinkHalfASecondOnAndOff) {
  const MenuTables& t = standard();
  MenuState s = on_page(menu_page(MenuPageTag::LeaguePoints));
  LeagueRecord league = league_under_way();
  league.players = 2;
  league.points = {5, 9, 1, 0, 0, 0};  // slot 1 first, slot 0 second
  s.league_in_progress = league;
  // Sixty frames cover two whole blinks: on for frames 0 to 14, off for 15 to 29, then the same
  // again.
  for (std::uint32_t clock = 0; clock < 60; ++clock) {
    SCOPED_TRACE(clock);
    s.menu_clock = clock;
    MenuDraw draw;
    menu_league_points_draw(s, t, draw);
    // A tag follows the racer and not the column. Slot 1 leads, so the second player's tag stands
    // under the first column at 192 and the first player's under the second at 256.
    const Sprites p2 = text_at(menu_text(t, 0x800B05D4), 192, 147, 1, 2, 4);
    const Sprites p1 = text_at(menu_text(t, 0x800B05CC), 256, 147, 1, 2, 4);
    const bool on = clock % 30 < 15;
    EXPECT_EQ(has_run(draw.texts, p2), on);
    EXPECT_EQ(has_run(draw.texts, p1), on);
  }
}

// The page must draw and stay usable with no league: the columns drop out, but the prompt for
// going back remains.
TEST(LeaguePointsPage, WithoutALeagueOnlyTheHeaderAndTheBackPrompt) {
  const MenuTables& t = standard();
  MenuState s = on_page(menu_page(MenuPageTag::LeaguePoints));
  MenuDraw draw;
  menu_league_points_draw(s, t, draw);
  EXPECT_EQ(draw.texts, concat({text_at("", 480, 30, 8, 0, 4),
                                text_at(menu_time_text(t, 0, MENU_TIME_LABEL), 480, 210, 8, 0, 4),
                                menu_prompt_second(t, 32, 30, 2, false)}));
  EXPECT_TRUE(draw.shapes.empty());
}

TEST(LeaguePointsPage, BackOrConfirmReturnToTheMenuOnThePointsRow) {
  // There is nothing to choose on this page, so confirm does the same as back.
  for (const std::uint16_t button : {PAD_TRIANGLE, PAD_CROSS}) {
    MenuState s = on_page(menu_page(MenuPageTag::LeaguePoints));
    MenuEffects out;
    menu_league_points_input(s, standard(), button, out);
    EXPECT_EQ(out.sounds, std::vector<MenuSound>{MENU_SOUND_CONFIRM});
    EXPECT_EQ(s.page, menu_page(MenuPageTag::LeagueMenu));
    EXPECT_EQ(s.cursor_row, 1);
  }
}

TEST(LeagueQuitPage, YesDropsTheLeagueNoAndBackReturnToTheQuitRow) {
  const MenuTables& t = standard();
  struct Case {
    const char* name;
    std::uint8_t row;
    std::uint16_t pressed;
    bool quits;
  };
  // Only confirm on "yes" quits. Back is tested first, so pressing both buttons on "yes" keeps the
  // league.
  const Case cases[] = {{"yes", 0, PAD_CROSS, true},
                        {"no", 1, PAD_CROSS, false},
                        {"back on yes", 0, PAD_TRIANGLE, false},
                        {"back and confirm on yes", 0, PAD_TRIANGLE | PAD_CROSS, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    MenuState s = on_page(menu_page(MenuPageTag::LeagueQuit), c.row);
    s.league_in_progress = league_under_way();
    MenuEffects out;
    menu_league_quit_input_in(s, t, c.pressed, rec.services(), out);
    EXPECT_EQ(out.sounds, std::vector<MenuSound>{MENU_SOUND_CONFIRM});
    if (c.quits) {
      EXPECT_FALSE(s.league_in_progress);
      // Quitting removes the league file and leaves the save alone, so no save write may appear in
      // the log.
      EXPECT_EQ(rec.log, std::vector<std::string>{"remove league"});
      EXPECT_EQ(s.page, menu_page(MenuPageTag::CourseMenu));
    } else {
      EXPECT_TRUE(s.league_in_progress);
      EXPECT_TRUE(rec.log.empty());
      EXPECT_EQ(s.page, menu_page(MenuPageTag::LeagueMenu));
      EXPECT_EQ(s.cursor_row, 2);
    }
  }
}

TEST(LeagueQuitPage, DrawsYesInGreenAndNoInRedUnderBothPrompts) {
  const MenuTables& t = standard();
  MenuState s = on_page(menu_page(MenuPageTag::LeagueQuit), 1);
  MenuDraw draw;
  menu_league_quit_draw(s, t, draw);
  // The bytes under 0x60 are blue, green and red from high to low. 1FFF1F has its full value in
  // the middle, which is green, and 1F1FFF has it at the end, which is red.
  const std::vector<MenuRow> rows = {{menu_text(t, 0x800B02F8), 0x601FFF1F},
                                     {menu_text(t, 0x800B0300), 0x601F1FFF}};
  EXPECT_EQ(draw.texts, concat({text_at("", 480, 30, 8, 0, 4),
                                text_at(menu_time_text(t, 0, MENU_TIME_LABEL), 480, 210, 8, 0, 4),
                                menu_prompt_first(t, 32, 210, 2, false),
                                menu_prompt_second(t, 32, 30, 2, false),
                                menu_list_lines(t, rows, 1, 120, 0)}));
}

TEST(LeaguePagesBetweenRaces, TheMenuStepAndThePageBuilderReachThem) {
  const MenuTables& t = standard();
  MenuState s = on_page(menu_page(MenuPageTag::LeagueMenu), 0);
  s.league_in_progress = league_under_way();
  // Down to the points row, into LEAGUE POINTS, back, down to quitting, into LEAGUE QUIT, back.
  const std::pair<std::uint16_t, MenuPage> steps[] = {
      {PAD_DOWN, menu_page(MenuPageTag::LeagueMenu)},
      {PAD_CROSS, menu_page(MenuPageTag::LeaguePoints)},
      {PAD_TRIANGLE, menu_page(MenuPageTag::LeagueMenu)},
      {PAD_DOWN, menu_page(MenuPageTag::LeagueMenu)},
      {PAD_CROSS, menu_page(MenuPageTag::LeagueQuit)},
      {PAD_TRIANGLE, menu_page(MenuPageTag::LeagueMenu)},
  };
  for (const auto& [button, page] : steps) {
    SCOPED_TRACE(menu_page_text(page));
    // Opening a page marks every button as already held. Without this empty step the triangle that
    // follows the cross into LEAGUE POINTS would count as an old press and be ignored.
    menus_input(s, t, 0, false, 0);
    menus_input(s, t, button, false, 0);
    EXPECT_EQ(s.page, page);
    MenuDraw draw;
    if (page.tag == MenuPageTag::LeagueMenu) menu_league_menu_draw(s, t, draw);
    if (page.tag == MenuPageTag::LeaguePoints) menu_league_points_draw(s, t, draw);
    if (page.tag == MenuPageTag::LeagueQuit) menu_league_quit_draw(s, t, draw);
    // After each step the builder is compared with the draw function of the page just reached, so
    // both the input and the drawing must follow the change of page.
    EXPECT_EQ(menus_build_page(s, t), menu_draw_assemble(draw));
  }
  EXPECT_EQ(s.cursor_row, 2);
  // Walking through the points page and backing out of the quit question must leave the league
  // record as it was.
  EXPECT_EQ(s.league_in_progress, league_under_way());
}

// ---- STANDINGS -----------------------------------------------------------------------------

MenuDraw standings(const LeagueRecord& league, std::uint8_t view, std::uint32_t clock) {
  // The page's second number is the view: 1 shows the results of the last race, 2 the points of
  // the league.
  MenuState s = on_page(menu_page(MenuPageTag::Standings, view));
  s.league_in_progress = league;
  s.menu_clock = clock;
  MenuDraw draw;
  menu_standings_draw(s, standard(), draw);
  return draw;
}

TEST(StandingsPage, CaptionStepsThroughTheFourLinesOnceASecond) {
  const MenuTables& t = standard();
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 0}, {59, 0}, {60, 0}, {119, 0}, {120, 1}, {299, 3}, {300, 0}};
  for (const std::uint8_t league : {0, 2}) {
    for (const auto& [clock, line] : cases) {
      SCOPED_TRACE(fmt::format("league {} clock {}", league, clock));
      LeagueRecord r = league_under_way();
      r.league = league;
      const MenuDraw draw = standings(r, 1, clock);
      const std::size_t label = line + (league == 2 ? 4 : 0);
      for (std::uint32_t j = 0; j < 4; ++j)
        EXPECT_EQ(has_run(draw.texts, text_at(t.standings_labels.at(label), 256,
                                              static_cast<std::int32_t>(120 + 15 * j), 0, 2, 4)),
                  j == line);
    }
  }
}

TEST(StandingsPage, ResultsViewShowsEachRacersCellsInFinishingOrder) {
  const MenuTables& t = standard();
  for (const std::uint8_t players : {1, 2}) {
    SCOPED_TRACE(int{players});
    LeagueRecord r = league_under_way();
    r.players = players;
    const std::size_t n = players == 2 ? 3 : 6;
    // Clock 16: blink on, caption on line 0.
    const MenuDraw draw = standings(r, 1, 16);
    EXPECT_TRUE(has_run(draw.texts, text_at(menu_text(t, 0x800B03D0), 480, 30, 8, 0, 4)));
    EXPECT_TRUE(draw.shapes.empty());
    for (std::size_t k = 0; k < 6; ++k) {
      SCOPED_TRACE(k);
      // `k` is the place and also the column, while `racer` is the slot. The results are stored by
      // slot, so each column has to go through `finish`.
      const std::size_t racer = r.finish[k];
      // Columns are 62 apart and centred on 256. Six start at 287 - 186 = 101 and end at 411;
      // three start at 287 - 93 = 194 and end at 318.
      const auto x = static_cast<std::int32_t>(287 - 31 * static_cast<std::int32_t>(n) + 62 * k);
      // A human's place label changes palette as it blinks and does not vanish. Its phase also
      // differs from the LEAGUE POINTS tags: at clock 16 it is lit, while those tags would be off.
      const bool human = racer < players;
      EXPECT_EQ(has_run(draw.texts, text_at(t.standings_texts.at(k), x, 56, 0, 0, human ? 5 : 4)),
                k < n);
      for (std::uint32_t j = 0; j < 4; ++j) {
        const bool hidden = j == 0 && (n == 3 || k == 2 || k == 3);
        const std::uint8_t v = r.last[racer][j];
        EXPECT_EQ(has_run(draw.texts, text_at(std::to_string(v), x,
                                              static_cast<std::int32_t>(120 + 15 * j), 0, 2, 5)),
                  k < n && !hidden)
            << "line " << j;
      }
      EXPECT_EQ(has_run(draw.texts, text_at(std::to_string(r.last[racer][4]), x, 184, 0, 0, 6)),
                k < n);
    }
    // The corner prompt has to be the last thing drawn, so the end of the list is compared and not
    // just searched.
    EXPECT_EQ(std::vector<assets::HudSprite>(draw.texts.end() - menu_prompt_corner(t).size(),
                                             draw.texts.end()),
              menu_prompt_corner(t));
  }
}

TEST(StandingsPage, ZeroResultIsSemiTransparentAndAHandEditedRacerIsSkipped) {
  const MenuTables& t = standard();
  LeagueRecord r = league_under_way();
  // A zero result gets palette 7 and blend 0, while a 6 beside it keeps palette 5 and blend 0x60.
  // The zero in the bottom row is drawn like any other number there.
  r.last[1] = {0, 6, 7, 8, 0};  // racer 1 finished first: column 0 at x 101
  MenuDraw draw = standings(r, 1, 200);  // caption on line 2
  EXPECT_TRUE(has_run(draw.texts, text_at("0", 101, 120, 0, 2, 7, 0)));
  EXPECT_TRUE(has_run(draw.texts, text_at("6", 101, 135, 0, 2, 5, 0x60)));
  EXPECT_TRUE(has_run(draw.texts, text_at("0", 101, 184, 0, 0, 6)));

  // There is no racer 9, so column 0 stays empty. The others do not move up: racer 4 keeps column
  // 1 at 101 + 62 = 163.
  r.finish = {9, 4, 0, 3, 5, 2};
  draw = standings(r, 1, 200);
  EXPECT_FALSE(has_run(draw.texts, text_at(t.standings_texts.at(0), 101, 56, 0, 0, 4)));
  EXPECT_TRUE(has_run(draw.texts, text_at(t.standings_texts.at(1), 163, 56, 0, 0, 4)));
}

TEST(StandingsPage, PointsViewNamesTheRaceAndShowsTwoDigitPoints) {
  const MenuTables& t = standard();
  struct Case {
    std::uint8_t race;
    std::string want;
  };
  // The caption counts from 1, so race 4 reads "RACE 5". After the sixth race, and after a
  // tie-break, one fixed text takes its place.
  const Case cases[] = {{0, "RACE 1 BONUS"}, {1, "RACE 2 RACES"}, {4, "RACE 5 RACES"},
                        {5, menu_text(t, 0x800B03DC)}, {6, menu_text(t, 0x800B03DC)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.race});
    LeagueRecord r = league_under_way();
    r.race = c.race;
    // Two digits is the least width and not a limit: 7 becomes "07", while 130 keeps its three
    // digits.
    r.points = {0, 130, 7, 12, 0, 1};
    const MenuDraw draw = standings(r, 2, 0);
    EXPECT_TRUE(has_run(draw.texts, text_at(menu_text(t, 0x800B03D8), 480, 30, 8, 0, 4)));
    EXPECT_TRUE(has_run(draw.texts, text_at(c.want, 480, 210, 8, 0, 4)));
    // By points: 1 (130), 3 (12), 2 (7), 5 (1), 0 (0), 4 (0).
    const std::array<const char*, 6> shown = {"130", "12", "07", "01", "00", "00"};
    for (std::size_t k = 0; k < 6; ++k) {
      // Six columns, 68 apart and centred on 256, from 86 to 426.
      const auto x = static_cast<std::int32_t>(86 + 68 * k);
      EXPECT_TRUE(has_run(draw.texts, text_at(shown[k], x, 164, 0, 0, 7))) << k;
      EXPECT_TRUE(has_run(draw.texts, text_at(t.standings_texts.at(k), x, 76, 0, 0, 4))) << k;
    }
    EXPECT_EQ(Sprites(draw.texts.end() - static_cast<std::ptrdiff_t>(
                                             menu_prompt_corner(t).size() +
                                             menu_prompt_second(t, 32, 30, 2, false).size()),
                      draw.texts.end()),
              concat({menu_prompt_corner(t), menu_prompt_second(t, 32, 30, 2, false)}));
  }
  // Two players: three columns at 188, 256, 324, the humans' labels blinking; a view other
  // than 1 draws like 2.
  LeagueRecord r = league_under_way();
  r.players = 2;
  r.points = {4, 9, 3, 0, 0, 0};
  const MenuDraw draw = standings(r, 7, 16);
  EXPECT_TRUE(has_run(draw.texts, text_at("09", 188, 164, 0, 0, 7)));
  EXPECT_TRUE(has_run(draw.texts, text_at("04", 256, 164, 0, 0, 7)));
  EXPECT_TRUE(has_run(draw.texts, text_at("03", 324, 164, 0, 0, 7)));
  // By points the order is racers 1, 0 and 2. Both humans stand in the first two columns and have
  // lit labels; the third column is a computer racer and keeps palette 4.
  EXPECT_TRUE(has_run(draw.texts, text_at(t.standings_texts.at(0), 188, 76, 0, 0, 5)));
  EXPECT_TRUE(has_run(draw.texts, text_at(t.standings_texts.at(1), 256, 76, 0, 0, 5)));
  EXPECT_TRUE(has_run(draw.texts, text_at(t.standings_texts.at(2), 324, 76, 0, 0, 4)));
  EXPECT_FALSE(has_run(draw.texts, text_at("00", 86, 164, 0, 0, 7)));
}

TEST(StandingsPage, WithoutALeagueNothingIsDrawnAndConfirmOnlySounds) {
  for (const std::uint8_t view : {1, 2}) {
    MenuState s = on_page(menu_page(MenuPageTag::Standings, view));
    MenuDraw draw;
    menu_standings_draw(s, standard(), draw);
    EXPECT_TRUE(draw.texts.empty());
    EXPECT_TRUE(draw.shapes.empty());
  }
  Recorder rec;
  MenuState s = on_page(menu_page(MenuPageTag::Standings, 2));
  MenuEffects out;
  // With no league there is nothing to move on, so confirm gives its sound but writes nothing and
  // sets neither a course nor the league flag.
  menu_standings_input_in(s, standard(), PAD_CROSS, rec.services(), out);
  EXPECT_EQ(out.sounds, std::vector<MenuSound>{MENU_SOUND_CONFIRM});
  EXPECT_EQ(out.course, std::nullopt);
  EXPECT_EQ(out.league, 0);
  EXPECT_TRUE(rec.log.empty());
}

TEST(StandingsPage, ConfirmAndBackMoveBetweenTheTwoViews) {
  Recorder rec;
  MenuState s = on_page(menu_page(MenuPageTag::Standings, 1));
  s.league_in_progress = league_under_way();
  MenuEffects out;
  menu_standings_input_in(s, standard(), PAD_TRIANGLE, rec.services(), out);
  // The results are the first view, so back has nowhere to go and must not even sound.
  EXPECT_EQ(out, MenuEffects{});
  EXPECT_EQ(s.page, menu_page(MenuPageTag::Standings, 1));
  menu_standings_input_in(s, standard(), PAD_CROSS, rec.services(), out);
  EXPECT_EQ(s.page, menu_page(MenuPageTag::Standings, 2));
  // Every button now counts as held. A confirm kept down from the results therefore cannot run
  // straight on into the points view and advance the league.
  EXPECT_EQ(s.p1_previous_pad, 0xFFFF);
  menu_standings_input_in(s, standard(), PAD_TRIANGLE | PAD_CROSS, rec.services(), out);
  EXPECT_EQ(s.page, menu_page(MenuPageTag::Standings, 1));
  // One sound for each of the two changes of view. The first press, which did nothing, added none.
  EXPECT_EQ(out.sounds, std::vector<MenuSound>(2, MENU_SOUND_CONFIRM));
  EXPECT_TRUE(rec.log.empty());
  EXPECT_EQ(s.league_in_progress, league_under_way());
}

TEST(StandingsPage, ConfirmOnThePointsMovesTheLeagueOn) {
  struct Case {
    const char* name;
    std::uint8_t race;
    std::uint8_t league;
    std::array<std::uint8_t, 6> points;
    std::uint8_t players;
    std::uint8_t want_race;
    std::vector<std::uint8_t> want_tie;
    std::optional<std::string> want_course;
  };
  const std::array<std::uint8_t, 6> clear = {40, 10, 20, 30, 0, 5};
  // Racers 0 and 3 share the lead. With one player that tie includes a human and calls for a
  // tie-break. With two players racer 3 is outside the three that count, so racer 0 leads alone.
  const std::array<std::uint8_t, 6> human_tie = {40, 10, 20, 40, 0, 5};
  // Racers 1 and 3 share the lead, but with one player both are computer racers, so no tie-break
  // follows and the league goes straight to race 7.
  const std::array<std::uint8_t, 6> computer_tie = {10, 40, 20, 40, 0, 5};
  // Before the sixth race is done, the race number goes up by one and the course is the one at the
  // new index: race 2 becomes 3, whose course 5 has no row. After it, 6 means a tie-break is still
  // to come and 7 that the league is over. Both lead to the end course, which is 26, or 27 for
  // league 2.
  const Case cases[] = {
      {"first race to the second course", 0, 0, clear, 1, 1, {}, "SECOND"},
      {"third race to the fifth course", 2, 0, clear, 1, 3, {}, std::nullopt},
      {"sixth race, clear winner", 5, 0, clear, 1, 7, {}, "FINALE"},
      {"sixth race, human tie", 5, 0, human_tie, 1, 6, {0, 3}, "FINALE"},
      {"sixth race, computers tie", 5, 0, computer_tie, 1, 7, {}, "FINALE"},
      {"two players: only the first three count", 5, 0, human_tie, 2, 7, {}, "FINALE"},
      {"league 2 ends on its own course", 5, 2, clear, 1, 7, {}, "STUNT FINALE"},
      {"after the tie-break", 6, 1, human_tie, 1, 7, {5}, "FINALE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    MenuState s = on_page(menu_page(MenuPageTag::Standings, 2));
    LeagueRecord league = league_under_way();
    league.race = c.race;
    league.league = c.league;
    league.points = c.points;
    league.players = c.players;
    // The tie list must survive the tie-break, since PRESENTATION later reads it to decide whether
    // the end course is opened.
    if (c.race == 6) league.tie = {5};
    s.league_in_progress = league;
    MenuEffects out;
    menu_standings_input_in(s, standard(), PAD_CROSS, rec.services(), out);
    LeagueRecord want = league;
    want.race = c.want_race;
    want.tie = c.want_tie;
    EXPECT_EQ(s.league_in_progress, want);
    // The save is refreshed first and the league record written second. The record is written
    // after it has moved on, so the file holds the next race and not the one just finished.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"refresh save", "write league"}));
    EXPECT_EQ(rec.leagues_written, std::vector<LeagueRecord>{want});
    EXPECT_EQ(out.sounds, std::vector<MenuSound>{MENU_SOUND_CONFIRM});
    EXPECT_EQ(out.course, c.want_course);
    EXPECT_EQ(out.league, 1);
  }
}

TEST(StandingsPage, NoRowForTheEndCourseAdvancesWithoutARelaunch) {
  Recorder rec;
  // Racer 1 leads this record alone with 30 points, so race 5 becomes 7 with no tie-break. The
  // missing row costs just the course name, and the advanced league is still written.
  std::erase_if(rec.rows, [](const sim::CourseRow& r) { return r.id == 26; });
  MenuState s = on_page(menu_page(MenuPageTag::Standings, 2));
  LeagueRecord league = league_under_way();
  league.race = 5;
  s.league_in_progress = league;
  MenuEffects out;
  menu_standings_input_in(s, standard(), PAD_CROSS, rec.services(), out);
  ASSERT_TRUE(s.league_in_progress);
  EXPECT_EQ(s.league_in_progress->race, 7);
  EXPECT_EQ(rec.leagues_written.size(), 1u);
  EXPECT_EQ(out.course, std::nullopt);
  EXPECT_EQ(out.league, 1);
}

// ---- PRESENTATION --------------------------------------------------------------------------

std::vector<assets::HudPrim> presentation(Recorder& rec, const std::optional<LeagueRecord>& league,
                                          std::uint32_t clock) {
  // The page puts its text in with the shapes, which keeps the icon and the text in one drawing
  // order. For that reason `texts` must stay empty.
  MenuState s = on_page(menu_page(MenuPageTag::Presentation));
  s.league_in_progress = league;
  s.menu_clock = clock;
  MenuDraw draw;
  menu_presentation_draw_in(s, standard(), rec.services(), draw);
  EXPECT_TRUE(draw.texts.empty());
  return draw.shapes;
}

TEST(PresentationPage, NamesTheWinnerAndPlayerOnesRewardOrWhatItNeeds) {
  const MenuTables& t = standard();
  const Sprites title = text_at(menu_text(t, 0x800B0304), 256, 30, 0, 0, 4);
  const auto icon = *assets::hud_sprite(t.item_hud, 256, 180, 16, 16, 0, 192, 128, 55, 55,
                                        0x808080, 21, 11, 0x60);
  struct Case {
    const char* name;
    std::uint8_t league;
    std::array<std::uint8_t, 6> points;
    std::uint8_t best;
    std::string winner;
    bool with_icon;
    std::string message;
  };
  // The reward depends on the stored best and not on the points of this league: 40 points with a
  // best of 29 still asks for "30 POINTS". Leagues 0 and 1 need 30 and league 2 needs 20, the
  // exact number being enough; league 3 has no reward. In a tie the lower slot wins.
  const Case cases[] = {
      {"a computer racer wins", 0, {10, 40, 0, 0, 0, 0}, 40, "TITLE 5", false, ""},
      {"player 1 short of league 0's 30", 0, {40, 10, 0, 0, 0, 0}, 29, "TITLE 3", false,
       "30 POINTS"},
      {"player 1 with 30 in league 1", 1, {40, 10, 0, 0, 0, 0}, 30, "TITLE 3", true, ""},
      {"league 2 at 20", 2, {40, 10, 0, 0, 0, 0}, 20, "TITLE 3", true, ""},
      {"league 2 at 19", 2, {40, 10, 0, 0, 0, 0}, 19, "TITLE 3", false, "20 POINTS"},
      {"league 3 has no reward", 3, {40, 10, 0, 0, 0, 0}, 0, "TITLE 3", false, ""},
      {"a tie between racers 0 and 3 goes to 0", 1, {25, 0, 0, 25, 0, 0}, 0, "TITLE 3", false,
       "30 POINTS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    rec.best = c.best;
    LeagueRecord league = league_under_way();
    league.league = c.league;
    league.points = c.points;
    league.race = 7;
    std::vector<assets::HudPrim> want;
    // The icon is drawn before all the text, so it goes into the expected list first.
    if (c.with_icon) want.emplace_back(icon);
    Sprites texts = concat({title, text_at(c.winner, 256, 54, 0, 1, 5)});
    if (!c.message.empty()) {
      const Sprites message = text_at(c.message, 256, 180, 0, 1, 6);
      texts.insert(texts.end(), message.begin(), message.end());
    }
    assets::hud_push_sprites(want, texts);
    EXPECT_EQ(presentation(rec, league, 50), want);
    // The stored best is read just when player 1 wins a league that has a reward. Comparing with
    // racer 1 is enough for these cases, because no other racer passes racer 0; a case won by
    // racers 2 to 5 would need a wider test here.
    const bool reads_best = c.points[0] >= c.points[1] && c.league < 3;
    EXPECT_EQ(rec.log, reads_best ? std::vector<std::string>{fmt::format("best {}", c.league)}
                                  : std::vector<std::string>{});
  }
}

TEST(PresentationPage, PromptBlinksFromFrame33) {
  const MenuTables& t = standard();
  const Sprites title = text_at(menu_text(t, 0x800B0304), 256, 30, 0, 0, 4);
  const Sprites prompt = text_at(menu_text(t, 0x800B0284), 256, 210, 0, 0, 4);
  // From frame 33 on the prompt shows while the clock modulo 60 is below 45: 44 and 104 show it,
  // 45 and 105 do not. The last clock leaves a remainder of 8 and would show it, but it counts as
  // a negative number and so as before frame 33.
  const std::pair<std::uint32_t, bool> cases[] = {{0, false},  {32, false},  {33, true},
                                                  {44, true},  {45, false},  {59, false},
                                                  {60, true},  {104, true},  {105, false},
                                                  {0x80000000u, false}};
  for (const auto& [clock, shown] : cases) {
    SCOPED_TRACE(clock);
    Recorder rec;
    EXPECT_EQ(presentation(rec, std::nullopt, clock),
              prims_of(shown ? concat({title, prompt}) : title));
  }
}

TEST(PresentationPage, StartOrConfirmEndsTheLeague) {
  struct Case {
    const char* name;
    std::uint8_t league;
    std::vector<std::uint8_t> tie;
    std::optional<sim::SlotRef> slot;
    bool open_before;
    std::vector<std::string> want_log;
    std::optional<std::string> want_course;
  };
  // A tie list with racers in it asks for the end course to be opened; an empty one just asks
  // whether it is open. With no slot the open step is left out. The save is written before the
  // league file is removed, so a newly opened course is on file before the league that earned it
  // is gone.
  const Case cases[] = {
      {"end course already open", 0, {}, sim::SlotRef{6, 2}, true,
       {"find 26", "open false 6 2", "write save", "remove league"}, "FINALE"},
      {"a played tie opens league 2's end course", 2, {0, 3}, sim::SlotRef{6, 3}, false,
       {"find 27", "open true 6 3", "write save", "remove league"}, "STUNT FINALE"},
      {"end course closed", 1, {}, sim::SlotRef{6, 2}, false,
       {"find 26", "open false 6 2", "write save", "remove league"}, std::nullopt},
      {"end course without a slot", 1, {0, 3}, std::nullopt, false,
       {"find 26", "write save", "remove league"}, std::nullopt},
  };
  for (const std::uint16_t button : {PAD_START, PAD_CROSS}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} with {:#x}", c.name, button));
      Recorder rec;
      rec.end_slot = c.slot;
      rec.end_open = c.open_before;
      MenuState s = on_page(menu_page(MenuPageTag::Presentation));
      LeagueRecord league = league_under_way();
      league.league = c.league;
      league.tie = c.tie;
      league.race = 7;
      s.league_in_progress = league;
      s.menu_clock = 500;
      MenuEffects out;
      menu_presentation_input_in(s, standard(), button, rec.services(), out);
      EXPECT_FALSE(s.league_in_progress);
      EXPECT_EQ(rec.log, c.want_log);
      EXPECT_EQ(out.sounds, std::vector<MenuSound>{MENU_SOUND_CONFIRM});
      EXPECT_EQ(out.course, c.want_course);
      // The two ways out exclude each other: either a course is named to relaunch into, or `leave`
      // is set because the end course is not open or has no slot.
      EXPECT_EQ(out.leave, c.want_course ? 0 : 1);
      EXPECT_EQ(out.league, 0);
    }
  }
}

TEST(PresentationPage, WithoutALeagueStartRelaunchesKeepingTheCourse) {
  Recorder rec;
  MenuState s = on_page(menu_page(MenuPageTag::Presentation));
  MenuEffects out;
  menu_presentation_input_in(s, standard(), PAD_START, rec.services(), out);
  EXPECT_EQ(out.sounds, std::vector<MenuSound>{MENU_SOUND_CONFIRM});
  EXPECT_EQ(out.leave, 1);
  EXPECT_EQ(out.course, std::nullopt);
  // Without a league there is no end course to look up and nothing to store, so even the save is
  // not written.
  EXPECT_TRUE(rec.log.empty());
  EXPECT_EQ(s.presentation_start, 1u);  // a counter below 2 starts the wait at 1
}

TEST(PresentationPage, EndsOnTheFirstFrameMoreThan7200AfterItsFirstStep) {
  for (const std::uint32_t first : {0u, 1u, 2u, 1000u}) {
    SCOPED_TRACE(first);
    Recorder rec;
    MenuState s = on_page(menu_page(MenuPageTag::Presentation));
    s.league_in_progress = league_under_way();
    s.menu_clock = first;
    // The wait starts at the clock of the first step, but at 1 at the least. At clock 0 the start
    // thus lies one frame ahead, and that difference of -1 must not be taken for a huge wait that
    // is already over.
    const std::uint32_t start = first < 2 ? 1 : first;
    for (std::uint32_t clock = first;; ++clock) {
      s.menu_clock = clock;
      MenuEffects out;
      menu_presentation_input_in(s, standard(), 0, rec.services(), out);
      EXPECT_EQ(s.presentation_start, start);
      if (!s.league_in_progress) {
        // A difference of exactly 7200 still waits, so the end comes one frame later: at 7202 for
        // a first clock of 0 or 1, and at 8201 for 1000.
        EXPECT_EQ(clock, start + 7201);
        EXPECT_EQ(out.sounds, std::vector<MenuSound>{MENU_SOUND_CONFIRM});
        break;
      }
      // This stops the loop, which has no end of its own, if the page fails to finish in time.
      ASSERT_LE(clock, start + 7201);
      // The effects object is new on each frame, so this shows that every frame of the wait passes
      // without a sound or a relaunch.
      EXPECT_EQ(out, MenuEffects{});
    }
  }
}

}  // namespace
}  // namespace leaguepages_test
}  // namespace gw::game
