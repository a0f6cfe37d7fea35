// The front end's scenes in the race world, run by the per-tick driver on the test disc's race:
// the camera's scene override, the course grid, the pages where only the camera moves, the
// gallery's presses and the test drive's browsing and timeout.
#include "shell/scenes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "hud/hud.hpp"
#include "karts/karts.hpp"
#include "screens/save.hpp"
#include "shell/driver.hpp"
#include "shell/race.hpp"
#include "shell/tests/race_fixture.hpp"
#include "sim/save.hpp"
#include "sim/save_store.hpp"
#include "testkit/course_fixture.hpp"
#include "testkit/gallery_fixture.hpp"
#include "testkit/racers_fixture.hpp"
#include "testkit/tempdir.hpp"

namespace gw::game {
namespace scenes_test {
namespace {

using engine::World;
using testing::in_child;

const std::string RACE_COURSE = std::to_string(testkit::RACE_COURSE_ID);
// The usual surroundings: no tool run, the race's own course and a zero last word, which the
// announcement test sets to 0x100 for playing music.
const SceneEnv RACE_ENV{false, testkit::RACE_COURSE_ID, 0};

// Works only while the source is a live race, as std::get throws on the other alternative. The
// reference dies when restart puts a new race in place, so fetch it again after that.
LiveRace& live_of(World& world) {
  return *std::get<std::unique_ptr<LiveRace>>(world.resource_mut<RaceRes>().source);
}

// A new race at `hz` ticks a second in place of the running one.
void restart(World& world, std::uint8_t hz) {
  auto live = std::make_unique<LiveRace>(race_open_and_start(race_setup_players(hz, 0, 0)));
  world.resource_mut<RaceRes>().source = std::move(live);
}

// A booted race at `hz` ticks a second with the menus on `page`.
void boot(World& world, std::uint8_t hz, MenuPage page) {
  testing::boot_for_driver(world, {"--skip-title", "--course", RACE_COURSE});
  save_install();  // the menus' start-up does it in the program
  // The boot has already started a race at its own rate. It is replaced here so that the test
  // decides how many VBlanks one run covers.
  restart(world, hz);
  MenuState menus;
  menus.page = page;
  world.insert_resource(std::move(menus));
}

MenuState& menus_of(World& world) { return world.resource_mut<MenuState>(); }

// Runs the scenes once, without the driver around them. True means that the race goes on with a
// normal tick, as on the test drive; false means that the scene has used up the tick, as in the
// gallery.
bool run(World& world, PadWord p1, const SceneEnv& env = RACE_ENV) {
  return front_end_scenes_in(world, live_of(world), p1, env);
}

std::size_t count_of(const std::vector<MenuSound>& sounds, const MenuSound& s) {
  return static_cast<std::size_t>(std::count(sounds.begin(), sounds.end(), s));
}

// ---- the scene override ------------------------------------------------------------------

TEST(FrontEndScenesDeathTest, OverrideTableAndTheCourseGrid) {
  // The boot sets process-wide state such as the arguments and the save store, so the body runs in
  // a child and leaves nothing behind for the next test.
  in_child([] {
    World world;
    boot(world, 60, menu_page(MenuPageTag::Main));
    sim::SimSession& s = live_of(world).session;
    struct Case {
      const char* name;
      MenuPage page;
      std::uint8_t course;
      sim::CameraModeOverride want;
    };
    // The wanted values show where the last number comes from: the main menu and course select
    // take the cursor row, 3 here, while the presentation and the ending course give 0 whatever
    // the row. Course 29 gives scene 21 even on the course-select page.
    const Case cases[] = {
        {"main menu", menu_page(MenuPageTag::Main), testkit::RACE_COURSE_ID, {0, 12, 3}},
        {"course select", menu_page(MenuPageTag::CourseSelect), testkit::RACE_COURSE_ID,
         {1, 12, 3}},
        {"presentation", menu_page(MenuPageTag::Presentation), testkit::RACE_COURSE_ID,
         {1, 18, 0}},
        {"ending course, no page", menu_page(MenuPageTag::None), 29, {1, 21, 0}},
        {"ending course, course select", menu_page(MenuPageTag::CourseSelect), 29, {1, 21, 0}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      menus_of(world).page = c.page;
      menus_of(world).cursor_row = 3;
      menus_of(world).cursor_col = 1;
      // The course reaches the scenes through the environment alone, so course 29 can be tried
      // without opening another race.
      run(world, 0, SceneEnv{false, c.course, 0});
      EXPECT_EQ(s.camera_mode_override, c.want);
      // The grid runs on the course-select page alone; its levels are read once.
      const bool grid = c.page.tag == MenuPageTag::CourseSelect;
      // The cases share one session, so a page after course select also proves that the old quads
      // are cleared.
      EXPECT_EQ(s.grid_quads.empty(), !grid);
      if (grid) {
        EXPECT_TRUE(s.grid_levels.has_value());
      }
    }
    // The gallery: its row; leaving it clears only the flag.
    menus_of(world).page = menu_page(MenuPageTag::Gallery);
    // This run opens the gallery's view. The row and the count are set after it, so that they act
    // on a view that is already open.
    run(world, 0);
    menus_of(world).sub_view.scene.row = 2;
    // A count of 32 ends the time in which presses are ignored, so the triangle below is taken at
    // once.
    menus_of(world).gallery_count = 32;
    run(world, 0);
    EXPECT_EQ(s.camera_mode_override, (sim::CameraModeOverride{1, 13, 2}));
    EXPECT_TRUE(s.gallery_cell.has_value());
    // Leaving turns the first number from 1 to 0 and lets 13 and 2 stand. The menus are left with
    // no page, no sub view and stage 0.
    run(world, PAD_TRIANGLE);
    EXPECT_EQ(s.camera_mode_override, (sim::CameraModeOverride{0, 13, 2}));
    EXPECT_FALSE(s.gallery_cell.has_value());
    EXPECT_EQ(menus_of(world).sub_view.tag, 0u);
    EXPECT_EQ(menus_of(world).page, menu_page(MenuPageTag::None));
    EXPECT_EQ(menus_of(world).flow_stage, 0);
  });
}

// ---- pages where only the camera moves ----------------------------------------------------

TEST(FrontEndScenesDeathTest, MenuPagesMoveOnlyTheCameraAndLineUpTheirKarts) {
  in_child([] {
    World world;
    boot(world, 60, menu_page(MenuPageTag::GameMenu));
    world.insert_resource(HudFrame{});
    race_tick_driver(world);  // a page without karts
    LiveRace& live = live_of(world);
    const sim::SimSession& s = live.session;
    // A copy, not a view: each case compares the player's live bytes with it, and a single changed
    // byte means that the race was stepped.
    const std::vector<std::uint8_t> record(s.player().bytes.begin(), s.player().bytes.end());
    struct Case {
      const char* name;
      MenuPage page;
      std::optional<std::uint8_t> league_players;
      std::uint8_t course;
      std::size_t karts;
    };
    // The last column is the number of karts lined up: six in a league of one player, three in a
    // league of two, one on character select. Standings need a league in progress, or they show
    // none.
    const Case cases[] = {
        {"game menu", menu_page(MenuPageTag::GameMenu), std::nullopt, testkit::RACE_COURSE_ID, 0},
        {"standings without a league", menu_page(MenuPageTag::Standings, 1), std::nullopt,
         testkit::RACE_COURSE_ID, 0},
        {"standings, one player", menu_page(MenuPageTag::Standings, 1), 1,
         testkit::RACE_COURSE_ID, 6},
        {"standings, two players", menu_page(MenuPageTag::Standings, 0), 2,
         testkit::RACE_COURSE_ID, 3},
        {"character select", menu_page(MenuPageTag::CharSelect), std::nullopt,
         testkit::RACE_COURSE_ID, 1},
        {"game status from the game menu", menu_page(MenuPageTag::GameStatus, 1), std::nullopt,
         testkit::RACE_COURSE_ID, 0},
        {"ending course", menu_page(MenuPageTag::None), std::nullopt, 29, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      menus_of(world).page = c.page;
      // A league left from the case before would line up karts on a page that should have none.
      menus_of(world).league_in_progress.reset();
      if (c.league_players) {
        LeagueRecord league;
        league.players = *c.league_players;
        league.started = true;
        menus_of(world).league_in_progress = league;
      }
      // Two marks to tell the outcomes apart: the 0 must be overwritten with the absent state, and
      // the 7 must survive.
      world.resource_mut<HudFrame>().summary.state = 0;
      world.resource_mut<HudFrame>().laps = 7;
      const std::uint64_t ticks = s.ticks;
      const std::uint32_t counter = s.race.frame_counter;
      // Cross is down in every case, so an empty pad log and an unchanged record show that the
      // press never reached the race.
      EXPECT_FALSE(run(world, PAD_CROSS, SceneEnv{false, c.course, 0}));
      EXPECT_EQ(s.ticks, ticks + 1) << "the camera took one step";
      EXPECT_EQ(s.race.frame_counter, counter + 1);
      EXPECT_TRUE(std::equal(record.begin(), record.end(), s.player().bytes.begin()))
          << "the race stands";
      EXPECT_TRUE(live.pad_log.empty());
      const KartRecords& karts = world.resource<KartRecords>();
      EXPECT_TRUE(karts.frozen);
      EXPECT_EQ(karts.current.size(), c.karts);
      EXPECT_EQ(world.resource<HudFrame>().summary.state, SUMMARY_ABSENT);
      EXPECT_EQ(world.resource<HudFrame>().laps, 7) << "the rest of the HUD frame stays";
    }
    // The pages of a normal tick step the race.
    menus_of(world).page = menu_page(MenuPageTag::GameStatus, 0);
    race_tick_driver(world);
    EXPECT_EQ(live.pad_log.size(), 1u);
  });
}

// ---- the gallery -------------------------------------------------------------------------

// A gallery of `runs` runs from its opening, the presses of the last run `last`.
void gallery_runs(World& world, int runs, PadWord last) {
  // A fresh menu state sets the press wait, the idle time and the previous pad back, so each call
  // starts a new gallery. With `runs` at 33 there are 32 quiet runs and then the one that carries
  // `last`.
  menus_of(world) = MenuState{};
  menus_of(world).page = menu_page(MenuPageTag::Gallery);
  for (int i = 1; i < runs; ++i) EXPECT_FALSE(run(world, 0));
  EXPECT_FALSE(run(world, last));
}

TEST(FrontEndScenesDeathTest, GalleryTakesNoPressForItsFirst32VBlanks) {
  in_child([] {
    World world;
    boot(world, 60, menu_page(MenuPageTag::Gallery));
    for (const std::uint8_t hz : {60, 30}) {
      SCOPED_TRACE(hz);
      restart(world, hz);
      // A run covers one VBlank at 60 ticks a second and two at 30, so the 32 VBlanks are 32 or 16
      // runs.
      const int ignored = hz == 60 ? 32 : 16;
      gallery_runs(world, ignored, PAD_DOWN);
      const std::uint8_t row = menus_of(world).sub_view.scene.row;
      // The gallery opens on the saved row. It must be above the last row, 4, or the press down
      // would have nowhere to go.
      ASSERT_LT(row, 4);
      // The count is already full after this run, yet its press was not taken: the first press
      // that counts is the one in the next run.
      EXPECT_EQ(menus_of(world).gallery_count, 32u);
      EXPECT_TRUE(menus_of(world).sound_requests.empty());
      // The ignored press has not moved the saved cursor, so this second gallery opens on the same
      // row as the first and `row + 1` is the right comparison.
      gallery_runs(world, ignored + 1, PAD_DOWN);
      EXPECT_EQ(menus_of(world).sub_view.scene.row, row + 1);
      EXPECT_EQ(count_of(menus_of(world).sound_requests, MENU_SOUND_CURSOR), 1u);
      // The cursor is kept with the save: the next gallery opens on it.
      EXPECT_EQ(sim::save_store_pair_510().first, row + 1);
      // The saved row goes back to 0, so that the 30-tick round starts where the 60-tick round
      // did.
      sim::save_store_with([](sim::SaveStore& st) { sim::save_set_u8(st.block, 510, 0); });
    }
  });
}

TEST(FrontEndScenesDeathTest, GalleryRowsStopAtTheWallAndDoublePressesChooseNothing) {
  in_child([] {
    World world;
    boot(world, 60, menu_page(MenuPageTag::Gallery));
    gallery_runs(world, 33, 0);
    struct Case {
      const char* name;
      std::uint8_t row, column;
      PadWord pad;
      std::uint8_t want_row, want_column;
      // The time is set to 500 so that a reset can be told from plain growth. A direction press
      // gives 0 and then 1 after the run's VBlank, even at a wall where nothing moves. Cross with
      // triangle is no press and gives 501.
      std::int32_t idle;  // from 500 before the run
      std::size_t cursor_sounds, choice_sounds;
    };
    // The idle timer grows by the run's VBlank after the presses.
    const Case cases[] = {
        {"up on row 0", 0, 2, PAD_UP, 0, 2, 1, 0, 0},
        {"down on row 4", 4, 2, PAD_DOWN, 4, 2, 1, 0, 0},
        {"down on row 2", 2, 2, PAD_DOWN, 3, 2, 1, 1, 0},
        {"left on column 0", 2, 0, PAD_LEFT, 2, 0, 1, 0, 0},
        {"right on column 4", 2, 4, PAD_RIGHT, 2, 4, 1, 0, 0},
        {"left and right: left", 2, 2, PAD_LEFT | PAD_RIGHT, 2, 1, 1, 1, 0},
        {"cross and triangle together", 1, 2, PAD_CROSS | PAD_TRIANGLE, 1, 2, 501, 0, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      MenuState& m = menus_of(world);
      m.sub_view.scene.row = c.row;
      m.sub_view.scene.column = c.column;
      // Both column fields get the same value, so the press is the only column change in the run.
      m.sub_view.scene.last_column = c.column;
      m.sub_view.scene.idle = 500;
      m.sound_requests.clear();
      // A button counts only when it was up before. Clearing the previous pad makes the case's
      // buttons new presses, even where two cases in a row use the same one.
      m.tick_previous_pad = 0;
      run(world, c.pad);
      EXPECT_EQ(m.sub_view.scene.row, c.want_row);
      EXPECT_EQ(m.sub_view.scene.column, c.want_column);
      EXPECT_EQ(m.sub_view.scene.idle, c.idle);
      EXPECT_EQ(count_of(m.sound_requests, MENU_SOUND_CURSOR), c.cursor_sounds);
      EXPECT_EQ(count_of(m.sound_requests, MENU_SOUND_CONFIRM), c.choice_sounds);
      // Cross would choose and triangle would leave; together they do neither, so the page stays
      // and no test drive is prepared.
      EXPECT_EQ(m.page, menu_page(MenuPageTag::Gallery));
      EXPECT_FALSE(m.test_drive_state.has_value());
      m.tick_previous_pad = 0;
      run(world, 0);
    }
  });
}

TEST(FrontEndScenesDeathTest, GalleryShowsAreAnnouncedUnlessMusicPlays) {
  in_child([] {
    World world;
    boot(world, 60, menu_page(MenuPageTag::Gallery));
    // The second entry of the grid is the racer at row 0, column 1, where the cursor is put below.
    const std::uint8_t racer = testkit::GAME_GALLERY_GRID[1];
    for (const bool music : {true, false}) {
      SCOPED_TRACE(music);
      menus_of(world) = MenuState{};
      menus_of(world).page = menu_page(MenuPageTag::Gallery);
      // The racer's bit opens the character in the menus' copy of the save. Both rounds set it
      // again, because the fresh menu state has dropped it.
      sim::save_set_u32(menus_of(world).save_copy, sim::SAVE_CHARACTERS, 1u << racer);
      sim::SimSession& s = live_of(world).session;
      // Both rounds use the same session, so old announcements must go before new ones are
      // counted.
      s.race.announcements.clear();
      const SceneEnv env{false, testkit::RACE_COURSE_ID, music ? 0x100u : 0u};
      // The opening run comes first and the cursor is placed after it, as opening puts the cursor
      // on the saved place.
      run(world, 0, env);
      menus_of(world).sub_view.scene.column = 1;
      menus_of(world).sub_view.scene.last_column = 1;
      // The idle show waits for 61 VBlanks without a press once the gallery takes presses.
      for (int i = 0; i < 32 + 62; ++i) run(world, 0, env);
      if (music) {
        EXPECT_TRUE(s.race.announcements.empty());
      } else {
        ASSERT_EQ(s.race.announcements.size(), 1u);
        // The racer's number sits above the low byte: racer 5 would give 0x500.
        EXPECT_EQ(s.race.announcements[0].value, racer << 8);
        EXPECT_LE(s.race.announcements[0].kind, 1);
      }
    }
  });
}

TEST(FrontEndScenesDeathTest, GalleryChoiceListsTheRacersVehiclesForATestDrive) {
  in_child([] {
    World world;
    boot(world, 60, menu_page(MenuPageTag::Gallery));
    const std::uint8_t racer = testkit::GAME_GALLERY_GRID[0];
    struct Case {
      const char* name;
      std::vector<std::uint8_t> open;  // the racer's vehicles opened in the save
      std::vector<std::uint8_t> want;
    };
    // The racer's own vehicle leads the list and the opened ones follow by rising number, so
    // opening 18 and then 3 still lists 3 before 18.
    const Case cases[] = {
        {"its own vehicle alone", {}, {testkit::GAME_OWN_VEHICLES[0]}},
        {"two more opened", {18, 3}, {testkit::GAME_OWN_VEHICLES[0], 3, 18}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // This also replaces the save copy, so the vehicles opened for one case are gone in the
      // next.
      gallery_runs(world, 33, 0);
      MenuState& m = menus_of(world);
      sim::save_set_u32(m.save_copy, sim::SAVE_CHARACTERS, 1u << racer);
      // Each racer has eight bytes with one bit for each vehicle. Vehicle 18 is bit 2 of byte 2,
      // the mask 4; vehicle 3 is bit 3 of byte 0, the mask 8.
      for (const std::uint8_t v : c.open)
        m.save_copy.bytes[sim::SAVE_VEHICLE_SETS + 8 * racer + v / 8] |=
            static_cast<std::uint8_t>(1u << (v % 8));
      m.sub_view.scene.row = 0;
      m.sub_view.scene.column = 0;
      m.sub_view.scene.last_column = 0;
      run(world, PAD_CROSS);
      EXPECT_EQ(count_of(m.sound_requests, MENU_SOUND_CONFIRM), 1u);
      EXPECT_EQ(m.page, menu_page(MenuPageTag::TestDrive));
      EXPECT_EQ(m.flow_stage, 5);
      EXPECT_EQ(m.test_drive_character, racer);
      ASSERT_TRUE(m.test_drive_state.has_value());
      EXPECT_EQ(m.test_drive_state->entries, c.want);
      EXPECT_EQ(m.test_drive_state->position, 0);
      // With every button marked as held, the cross that chose the racer is not taken as a new
      // press on the test drive's first run.
      EXPECT_EQ(m.test_drive_state->previous_pad, 0xFFFF);
      EXPECT_EQ(m.test_drive_changed, 0);
      EXPECT_EQ(m.sub_view.tag, 1u) << "the gallery waits behind the test drive";
    }
  });
}

TEST(FrontEndScenesDeathTest, ToolRunKeepsTheCursorAndTheSaveFile) {
  const testkit::TempDir dir;
  // The directory belongs to the parent, which removes it after the child has ended and the file
  // has been checked.
  const std::filesystem::path save = dir.path() / "save.bin";
  in_child([&save] {
    World world;
    boot(world, 60, menu_page(MenuPageTag::Gallery));
    // The store is pointed at the temporary file before any run can write, and the cursor byte
    // starts at 0 so that a move to row 1 shows.
    sim::save_store_with([&save](sim::SaveStore& st) {
      st.save_path = save;
      sim::save_set_u8(st.block, 510, 0);
    });
    // The tool run must come first. After the normal run the file exists, and its absence could no
    // longer be checked.
    for (const bool tool : {true, false}) {
      SCOPED_TRACE(tool);
      const SceneEnv env{tool, testkit::RACE_COURSE_ID, 0};
      menus_of(world) = MenuState{};
      menus_of(world).page = menu_page(MenuPageTag::Gallery);
      for (int i = 0; i < 33; ++i) run(world, 0, env);
      run(world, PAD_DOWN, env);
      EXPECT_EQ(sim::save_store_pair_510().first, tool ? 0 : 1);
      menus_of(world).tick_previous_pad = 0;
      run(world, PAD_TRIANGLE, env);
      EXPECT_EQ(menus_of(world).page, menu_page(MenuPageTag::None));
      // Leaving the gallery writes the save in a normal run only. In a tool run the page closes
      // just the same but the disk is not touched.
      EXPECT_EQ(std::filesystem::exists(save), !tool);
    }
    const auto written = base::read_file(save);
    ASSERT_TRUE(written.has_value());
    const auto block = sim::save_file_read(*written);
    ASSERT_TRUE(block.has_value());
    // The file is read back to show that the moved row itself was written, not merely that some
    // file appeared.
    EXPECT_EQ(block->bytes[510], 1);
  });
}

// ---- the test drive ----------------------------------------------------------------------

void drive_with(World& world, std::vector<std::uint8_t> vehicles, std::uint8_t position) {
  menus_of(world) = MenuState{};
  menus_of(world).page = menu_page(MenuPageTag::TestDrive);
  menus_of(world).test_drive_state = TestDriveState{std::move(vehicles), position, 0, 0};
}

TEST(FrontEndScenesDeathTest, TestDriveBrowsesItsVehiclesAndGoesBack) {
  in_child([] {
    World world;
    boot(world, 60, menu_page(MenuPageTag::TestDrive));
    struct Case {
      const char* name;
      std::vector<std::uint8_t> vehicles;
      std::uint8_t position;
      PadWord pad;
      std::uint8_t want;
      bool restart;
    };
    // Start steps forward and select steps back, both wrapping: in a list of three, start takes 2
    // to 0 and select takes 0 to 2. Both together cancel out, and a list of one or none has
    // nothing to change to.
    const Case cases[] = {
        {"start", {0, 3, 18}, 1, PAD_START, 2, true},
        {"start at the end", {0, 3, 18}, 2, PAD_START, 0, true},
        {"select at the start", {0, 3, 18}, 0, PAD_SELECT, 2, true},
        {"start and select together", {0, 3, 18}, 1, PAD_START | PAD_SELECT, 1, false},
        {"one vehicle", {0}, 0, PAD_START, 0, false},
        {"an empty list", {}, 0, PAD_START, 0, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      drive_with(world, c.vehicles, c.position);
      EXPECT_TRUE(run(world, c.pad)) << "the race goes on with a normal tick";
      const MenuState& m = menus_of(world);
      ASSERT_TRUE(m.test_drive_state.has_value());
      EXPECT_EQ(m.test_drive_state->position, c.want);
      // A change of vehicle marks the change, sets stage 5 and plays the confirm sound. Without
      // one the mark is 0, the stage is 2 and no sound is asked for.
      EXPECT_EQ(m.test_drive_changed, c.restart ? 1 : 0);
      EXPECT_EQ(m.flow_stage, c.restart ? 5 : 2);
      EXPECT_EQ(count_of(m.sound_requests, MENU_SOUND_CONFIRM), c.restart ? 1u : 0u);
    }
    // Triangle goes back to a new gallery; not while cross is held.
    drive_with(world, {0, 3}, 0);
    run(world, PAD_CROSS | PAD_TRIANGLE);
    EXPECT_EQ(menus_of(world).page, menu_page(MenuPageTag::TestDrive));
    drive_with(world, {0, 3}, 0);
    // The tag is set as a gallery choice leaves it. Going back must clear it to 0, so that the
    // gallery opens anew and does not resume the old view.
    menus_of(world).sub_view.tag = 1;
    run(world, PAD_TRIANGLE);
    EXPECT_EQ(menus_of(world).page, menu_page(MenuPageTag::Gallery));
    EXPECT_FALSE(menus_of(world).test_drive_state.has_value());
    EXPECT_EQ(menus_of(world).sub_view.tag, 0u);
  });
}

TEST(FrontEndScenesDeathTest, TestDriveEndsAfter7200IdleVBlanks) {
  in_child([] {
    World world;
    boot(world, 60, menu_page(MenuPageTag::TestDrive));
    for (const std::uint8_t hz : {60, 30}) {
      SCOPED_TRACE(hz);
      restart(world, hz);
      drive_with(world, {0, 3}, 0);
      // At 30 ticks a second each run counts two VBlanks, so 3600 runs make up the 7200.
      const int runs = hz == 60 ? 7200 : 3600;
      // A press half-way starts the count again; a held button is no press.
      for (int i = 0; i < runs / 2; ++i) run(world, PAD_CROSS);
      run(world, PAD_UP);
      // One run short of the limit the page must still be there, and the next run closes it. Had
      // the press of up not reset the count, the page would have closed about half-way through
      // this loop.
      for (int i = 1; i < runs; ++i) run(world, 0);
      EXPECT_EQ(menus_of(world).page, menu_page(MenuPageTag::TestDrive));
      run(world, 0);
      EXPECT_EQ(menus_of(world).page, menu_page(MenuPageTag::None));
      EXPECT_FALSE(menus_of(world).test_drive_state.has_value());
      EXPECT_EQ(menus_of(world).flow_stage, 0);
    }
  });
}

// ---- split screen ------------------------------------------------------------------------

TEST(FrontEndScenesDeathTest, SplitScreenIsOffOverMenuPages) {
  in_child([] {
    World world;
    testing::boot_for_driver(world, {"--skip-title", "--course", RACE_COURSE, "--players", "2"});
    // The driver's tick reads the menus, so they are put in after the boot. The first tick then
    // shows that two players without a menu page do split the screen.
    world.insert_resource(MenuState{});
    race_tick_driver(world);
    EXPECT_EQ(world.resource<SplitScreen>().value, 1);
    for (const MenuPageTag tag : {MenuPageTag::Pause, MenuPageTag::CourseMenu}) {
      menus_of(world).page = menu_page(tag);
      race_tick_driver(world);
      EXPECT_EQ(world.resource<SplitScreen>().value, 0) << menu_page_text(menu_page(tag));
      // The value is held twice, in the world and in a process-wide flag, and the two must agree.
      EXPECT_EQ(split_screen_flag(), 0);
    }
    menus_of(world).page = menu_page(MenuPageTag::None);
    race_tick_driver(world);
    // The split returns with the next tick once the page is gone; no new race is needed.
    EXPECT_EQ(world.resource<SplitScreen>().value, 1);
  });
}

}  // namespace
}  // namespace scenes_test
}  // namespace gw::game
