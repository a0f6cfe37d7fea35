// The menus' start-up: the picks, volumes and screen offset from the arguments and settings, the
// current slot, a finished league's presentation and the pages --menu and --open-page ask for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/menus.hpp"
#include "services/courses.hpp"
#include "sim/save_store.hpp"

namespace gw::game {
namespace menus_startup_test {
namespace {

constexpr std::uint8_t RACE_ID = 12;
constexpr std::uint8_t OTHER_ID = 40;  // a course the menus' list does not hold

// Character c owns vehicle 100 + c, so an expected vehicle shows which character it came from.
// Character 7 sits at index 3 of its list, which keeps a list position from being mistaken for an
// id.
MenuTables tables() {
  MenuTables t;
  for (std::uint8_t c = 0; c < 25; ++c) t.character_vehicles.push_back(100 + c);
  t.course_ids.assign(36, 0x80);
  t.course_ids[9] = RACE_ID;   // world 2, slot 1
  t.course_ids[20] = RACE_ID;  // a later entry of the same id is not the one taken
  t.characters = {0, 1, 2, 7};
  t.vehicles = {100, 101, 102, 107};
  return t;
}

// The lap record of 5000 is what the course time falls back to when the course has no slot in the
// menus' list.
sim::CourseRow row_of(std::uint8_t id) {
  sim::CourseRow row;
  row.id = id;
  row.record_lap = 5000;
  return row;
}

// What the start-up did to the save store.
struct SaveLog {
  std::vector<std::uint8_t> opened;
  int copies = 0;
  int awards = 0;
  int progress = 0;
  bool award_result = true;
  sim::SaveBlock copy;
};

// The callbacks hold a reference to log, so it must outlive the returned object. The save copy is
// read when the start-up asks for it, so a test fills log.copy before calling run.
MenuStartSave hooks(SaveLog& log) {
  MenuStartSave save;
  save.open_course_and_write = [&log](const sim::CourseRow& row) { log.opened.push_back(row.id); };
  save.unlock_all_copy = [&log] {
    ++log.copies;
    return log.copy;
  };
  save.award = [&log](const LeagueRecord&, std::span<const std::uint8_t>) {
    ++log.awards;
    return log.award_result;
  };
  save.progress_and_write = [&log] { ++log.progress; };
  return save;
}

// One start-up with its inputs at their defaults: a race course, no league, no demo and no tool
// run. The pointers handed over are made inside run, so a copied Start works on its own settings,
// tables and log.
struct Start {
  Settings settings = settings_default_map();
  // The first argument is the program's name, as on a real command line; the tests append their
  // options after it.
  std::vector<std::string> args = {"gw-game"};
  MenuTables t = tables();
  std::uint8_t course = RACE_ID;
  bool tool_run = false;
  bool demo = false;
  std::optional<LeagueRecord> league;
  SaveLog log;

  MenuState run() {
    MenuStartInputs in;
    in.settings = &settings;
    in.args = args;
    in.tables = &t;
    in.row = row_of(course);
    in.tool_run = tool_run;
    in.demo = demo;
    in.league = league;
    return menus_state_start(in, hooks(log));
  }
};

// A one-player league still under way at race 2. The presentation test moves it to race 7 to
// finish it.
LeagueRecord started_league() {
  LeagueRecord r;
  r.started = true;
  r.race = 2;
  r.players = 1;
  return r;
}

TEST(MenusStartup, PicksFromTheArguments) {
  struct Case {
    std::vector<std::string> args;
    std::uint8_t character, vehicle;
  };
  // A plus sign is accepted and text that is no number leaves the default. Vehicle 300 does not
  // fit a byte, so the character's own vehicle stays, while 3 fits and replaces it.
  const Case cases[] = {
      {{}, 0, 100},
      {{"--character", "7"}, 7, 107},
      {{"--character", "+7"}, 7, 107},
      {{"--character", "x"}, 0, 100},
      {{"--character", "7", "--vehicle", "300"}, 7, 107},
      {{"--character", "7", "--vehicle", "3"}, 7, 3},
      {{"--character", "200"}, 200, 0},  // beyond the table: vehicle 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Start start;
    start.args.insert(start.args.end(), c.args.begin(), c.args.end());
    const MenuState s = start.run();
    EXPECT_EQ(s.p1_character, c.character);
    EXPECT_EQ(s.p1_vehicle, c.vehicle);
    // Player 2 starts as character 1 whatever player 1 asks for, and takes that character's
    // vehicle from the table.
    EXPECT_EQ(s.p2_character, 1);
    EXPECT_EQ(s.p2_vehicle, 101);
  }
  // With a single entry in the table player 2's character 1 lies past its end, which gives vehicle
  // 0 instead of a read out of bounds.
  Start short_table;
  short_table.t.character_vehicles = {100};
  EXPECT_EQ(short_table.run().p2_vehicle, 0);
}

TEST(MenusStartup, VolumesAndScreenOffsetClampedFromTheSettings) {
  struct Case {
    std::string music, screen_x;
    std::uint8_t level;
    std::int32_t x;
  };
  // The music level is held within 0 to 15 and the x offset within 0 to 32, so 20 becomes 15, 40
  // becomes 32 and negative values become 0.
  const Case cases[] = {{"20", "40", 15, 32}, {"-3", "-1", 0, 0}, {"7", "5", 7, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.music);
    Start start;
    start.settings.values["music_volume"] = c.music;
    start.settings.values["screen_x"] = c.screen_x;
    const MenuState s = start.run();
    EXPECT_EQ(s.music_level, c.level);
    // The sound level and the y offset were not set by the case, so they show the values of the
    // default settings.
    EXPECT_EQ(s.sound_level, 12);
    EXPECT_EQ(s.screen_offset_x, c.x);
    EXPECT_EQ(s.screen_offset_y, 2);
  }
}

TEST(MenusStartup, OpensTheCourseUnlessAToolRunOrADemoAndFindsItsSlot) {
  Start start;
  // Worlds are 32 bytes apart and slots 8, so this time lies at byte 72. It differs from the row's
  // 5000 to show which of the two was used.
  sim::save_set_u32(start.log.copy, 32 * 2 + 8 * 1, 4321);  // world 2, slot 1's best time
  MenuState s = start.run();
  EXPECT_EQ(start.log.opened, std::vector<std::uint8_t>{RACE_ID});
  EXPECT_EQ(start.log.copies, 1);
  EXPECT_EQ(s.save_copy, start.log.copy);
  ASSERT_TRUE(s.current_slot);
  // Entry 9 is world 9 / 4 = 2, slot 9 % 4 = 1. Taking the later entry 20 would have given world
  // 5, slot 0.
  EXPECT_EQ(*s.current_slot, (MenuSlot{2, 1}));
  EXPECT_EQ(s.course_time, 4321);
  EXPECT_EQ(s.course_id, RACE_ID);

  Start tool;
  tool.tool_run = true;
  tool.course = OTHER_ID;
  s = tool.run();
  EXPECT_TRUE(tool.log.opened.empty());
  EXPECT_FALSE(s.current_slot);
  EXPECT_EQ(s.course_time, 5000);  // the row's own time

  // An attract demo shows a course the player may not have won: the save is left alone.
  Start demo;
  demo.demo = true;
  s = demo.run();
  EXPECT_TRUE(demo.log.opened.empty());
  // The demo still finds its slot; only the opening and writing of the save is left out.
  EXPECT_EQ(s.current_slot, (std::optional<MenuSlot>{MenuSlot{2, 1}}));
}

TEST(MenusStartup, MenuOpensTheCourseMenuOnlyOnARaceCourse) {
  Start title;
  // On the title course --menu has no effect, since there is no race to show a course menu for.
  title.course = COURSE_TITLE;
  title.args.push_back("--menu");
  EXPECT_EQ(title.run().page, menu_page(MenuPageTag::None));

  Start race;
  race.args.push_back("--menu");
  EXPECT_EQ(race.run().page, menu_page(MenuPageTag::CourseMenu));

  // The copy takes over the --menu argument, so the league alone makes the difference in the page
  // that opens.
  Start league = race;
  league.league = started_league();
  MenuState s = league.run();
  EXPECT_EQ(s.page, menu_page(MenuPageTag::LeagueMenu));
  EXPECT_EQ(s.cursor_memory.at(menu_page(MenuPageTag::CourseMenu)), (MenuCursor{0, 0}));

  // A league that has not started leads to character selection for its own number of players, with
  // the cursor on the character already picked.
  Start fresh = race;
  fresh.league = started_league();
  fresh.league->started = false;
  fresh.league->players = 2;
  fresh.args.insert(fresh.args.end(), {"--character", "7"});
  s = fresh.run();
  EXPECT_EQ(s.page, menu_page(MenuPageTag::CharSelect));
  EXPECT_EQ(s.select_players, 2);
  EXPECT_EQ(s.flow_stage, 2);
  EXPECT_EQ(s.cursor_row, 3);  // character 7's place in the list
  EXPECT_EQ(s.cursor_col, 3);
}

TEST(MenusStartup, OpenPageStandings) {
  struct Case {
    const char* value;
    bool league, started;
    MenuPage page;
  };
  const MenuPage none = menu_page(MenuPageTag::None);
  // The number is clamped after parsing: 0 rises to 1 and 9 falls to 2. A value that does not
  // parse as a byte, such as 256, opens nothing, and neither does a league that is missing or not
  // started.
  const Case cases[] = {
      {"standings:0", true, true, menu_page(MenuPageTag::Standings, 1)},
      {"standings:1", true, true, menu_page(MenuPageTag::Standings, 1)},
      {"standings:9", true, true, menu_page(MenuPageTag::Standings, 2)},
      {"standings:", true, true, none},
      {"standings:x", true, true, none},
      {"standings:256", true, true, none},
      {"standings:1", true, false, none},
      {"standings:1", false, false, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} league {} started {}", c.value, c.league, c.started));
    Start start;
    start.args.insert(start.args.end(), {"--open-page", c.value});
    if (c.league) {
      start.league = started_league();
      start.league->started = c.started;
    }
    const MenuState s = start.run();
    EXPECT_EQ(s.page, c.page);
    EXPECT_EQ(s.p1_previous_pad, 0xFFFF);
  }
}

TEST(MenusStartup, OpenPageCoursesOnTheTitleOnly) {
  struct Case {
    const char* value;
    std::uint8_t course;
    MenuPage page;
    MenuCursor cursor;
  };
  // Both numbers are read as signed bytes. -1 is kept as 0xFF, but 200 is above 127 and spoils the
  // whole pair, so the cursor falls back to 0,0, as it does when the second number is missing.
  const Case cases[] = {
      {"courses:3,1", COURSE_TITLE, menu_page(MenuPageTag::CourseSelect), {3, 1}},
      {"courses:-1,+2", COURSE_TITLE, menu_page(MenuPageTag::CourseSelect), {0xFF, 2}},
      {"courses:x", COURSE_TITLE, menu_page(MenuPageTag::CourseSelect), {0, 0}},
      {"courses:3", COURSE_TITLE, menu_page(MenuPageTag::CourseSelect), {0, 0}},
      {"courses:3,200", COURSE_TITLE, menu_page(MenuPageTag::CourseSelect), {0, 0}},
      {"courses:3,1", RACE_ID, menu_page(MenuPageTag::None), {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Start start;
    start.course = c.course;
    start.args.insert(start.args.end(), {"--open-page", c.value});
    const MenuState s = start.run();
    EXPECT_EQ(s.page, c.page);
    EXPECT_EQ((MenuCursor{s.cursor_row, s.cursor_col}), c.cursor);
    if (c.course == COURSE_TITLE) {
      // Main's cursor is remembered on the browser's row, as if the player had opened the page
      // from there.
      EXPECT_EQ(s.cursor_memory.at(menu_page(MenuPageTag::Main)), (MenuCursor{2, 0}));
      EXPECT_EQ(s.p1_previous_pad, 0xFFFF);
    }
  }
}

TEST(MenusStartup, AFinishedLeagueOpensThePresentation) {
  Start start;
  start.league = started_league();
  // Racers 1 and 3 tie on 30 points and racer 1 is taken as the leader. Each kart is a character
  // followed by a vehicle.
  start.league->race = 7;
  start.league->points = {10, 30, 20, 30, 0, 0};
  start.league->karts[0] = {4, 104};
  start.league->karts[1] = {9, 109};
  // Both page options are given to show that the presentation goes before them on a race course.
  start.args.insert(start.args.end(), {"--menu", "--open-page", "standings:1"});
  MenuState s = start.run();
  EXPECT_EQ(s.page, menu_page(MenuPageTag::Presentation));
  EXPECT_EQ(start.log.awards, 1);
  EXPECT_EQ(start.log.progress, 1);
  EXPECT_EQ(s.sound_requests, (std::vector<MenuSound>{{36, 5000, 128, 128}}));
  EXPECT_FALSE(s.music_cue_pending);  // racer 1 leads: a computer racer in a one-player league
  EXPECT_EQ(s.league_in_progress, start.league);

  // Two players: no award; racer 1 is player 2, whose character's cue plays.
  Start two = start;
  two.league->players = 2;
  two.log = {};
  s = two.run();
  EXPECT_EQ(two.log.awards, 0);
  EXPECT_EQ(two.log.progress, 1);
  EXPECT_TRUE(s.sound_requests.empty());
  EXPECT_TRUE(s.music_cue_pending);
  EXPECT_EQ(s.music_cue, 9);

  // No new award: no sound. On the title course no presentation: the standings asked for open.
  Start quiet = start;
  quiet.log = {};
  // The award callback is still there but reports nothing new, and the sound depends on that
  // answer.
  quiet.log.award_result = false;
  EXPECT_TRUE(quiet.run().sound_requests.empty());
  Start title = start;
  title.log = {};
  title.course = COURSE_TITLE;
  EXPECT_EQ(title.run().page, menu_page(MenuPageTag::Standings, 1));
  EXPECT_EQ(title.log.awards, 0);
}

TEST(SaveStoreOpenCourse, OpensTheSlotThenTheProgressRulesRun) {
  sim::SaveStore store;
  sim::CourseRow row = row_of(RACE_ID);
  const sim::SaveBlock before = store.block;
  // A row without a world and slot is refused, and the block stays as it was.
  EXPECT_FALSE(sim::save_store_open_course_in(store, row));  // no slot
  EXPECT_EQ(store.block, before);

  row.world = 1;
  row.slot = 2;
  EXPECT_TRUE(sim::save_store_open_course_in(store, row));
  EXPECT_TRUE(sim::save_check_slot_open(store.block, 1, 2));
  // Opening a slot must not set the done flag, which stands for a win.
  EXPECT_EQ(sim::save_slot_flags(store.block, 1, 2) & sim::SLOT_DONE, 0);  // not won by starting
}

}  // namespace
}  // namespace menus_startup_test
}  // namespace gw::game
